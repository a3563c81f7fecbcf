#include "app/updater/test_ca.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <stdexcept>

namespace velto::testing {
namespace {

void openssl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30'000) || process.exitCode() != 0) {
        throw std::runtime_error("openssl failed: " + process.readAllStandardError().toStdString());
    }
}

} // namespace

TestCa::TestCa() {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2", "-subj",
             "/CN=Velto Test CA"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             path("server.key"), "-out", path("server.csr"), "-subj", "/CN=127.0.0.1"});
    // The address goes into subjectAltName, where TLS clients look for an IP address.
    QFile ext(path("ext.cnf"));
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0) {
        throw std::runtime_error("cannot write ext.cnf");
    }
    // Closing flushes the buffered text to disk before openssl reads the file.
    ext.close();
    openssl({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey",
             path("ca.key"), "-CAcreateserial", "-out", path("server.pem"), "-days", "2",
             "-extfile", path("ext.cnf")});
}

QString TestCa::path(const char* name) const {
    return QString::fromStdString((dir_ / name).string());
}

} // namespace velto::testing
