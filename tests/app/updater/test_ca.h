#pragma once

#include "support/temp_dir.h"

#include <QString>

namespace velto::testing {

// A test certificate authority and a server certificate for 127.0.0.1, made with openssl.
class TestCa {
  public:
    TestCa();

    QString path(const char* name) const;
    QString serverCert() const { return path("server.pem"); }
    QString serverKey() const { return path("server.key"); }
    QString caCert() const { return path("ca.pem"); }

  private:
    TempDir dir_;
};

} // namespace velto::testing
