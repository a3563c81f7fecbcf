/*
 * Calls a C library that is loaded on first use, turning Qt strings into C texts and returned C
 * texts back into Qt strings. Each raw call looks up its export, which loads the library if
 * needed, then builds its arguments and makes the call; returned texts pass through one function
 * that copies and releases them. The loaded handle is the state the calls share, and a mutex
 * guards its loading. The function types in the casts must match the library's exports, since
 * neither compiler nor loader checks them.
 */
#include "velto_ffi/core_binding.h"

#include <QByteArray>
#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <utility>

namespace velto::app {
namespace {

// An argument as the core takes it: UTF-8 and one NUL, from the C allocator, freed right
// after the call.
class CText {
  public:
    // The extra byte holds the NUL that QByteArray keeps after its data: "abc" takes 4 bytes. An
    // empty text still takes 1 byte, so a null result from malloc can only mean failure.
    explicit CText(const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        data_ = static_cast<char*>(std::malloc(static_cast<std::size_t>(utf8.size()) + 1));
        if (data_ == nullptr) {
            throw CoreUnavailable("out of memory");
        }
        std::memcpy(data_, utf8.constData(), static_cast<std::size_t>(utf8.size()) + 1);
    }
    ~CText() { std::free(data_); }
    // The buffer has one owner; a copy would free it a second time.
    CText(const CText&) = delete;
    CText& operator=(const CText&) = delete;
    const char* get() const { return data_; }

  private:
    char* data_;
};

} // namespace

CoreBinding::CoreBinding(QString besideDir, QString fileName)
    : besideDir_(std::move(besideDir)), fileName_(std::move(fileName)) {}

QString CoreBinding::executableDir() {
    // On Linux this link names the running program's file, so the result does not depend on the
    // working directory or on how the program was started.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString target = self.symLinkTarget();
    return target.isEmpty() ? QString() : QFileInfo(target).absolutePath();
}

// The lock covers both the test and the load, so two threads making their first call together load
// the library once. The handle is never closed, which keeps addresses taken from it valid.
void* CoreBinding::library() {
    std::lock_guard lock(mutex_);
    if (handle_ != nullptr) {
        return handle_;
    }
    if (!besideDir_.isEmpty()) {
        const QByteArray path = (besideDir_ + QLatin1Char('/') + fileName_).toLocal8Bit();
        handle_ = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle_ == nullptr) {
        // A bare name makes dlopen use the system's search path. This runs when the first place is
        // empty or its load failed.
        handle_ = ::dlopen(fileName_.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle_ == nullptr) {
        // dlerror describes the most recent failure, so when both places fail the message is about
        // the bare name, not the path tried first.
        const char* reason = ::dlerror();
        throw CoreUnavailable(reason != nullptr ? reason : "cannot load the core library");
    }
    return handle_;
}

// The lock is already released when dlsym runs; that is enough because the handle does not change
// once set.
void* CoreBinding::symbol(const char* name) {
    void* handle = library();
    void* address = ::dlsym(handle, name);
    if (address == nullptr) {
        throw CoreUnavailable(std::string("the core library has no ") + name);
    }
    return address;
}

QString CoreBinding::consume(char* text) {
    if (text == nullptr) {
        return QString();
    }
    // The copy has to be made before the release, since the text belongs to the library and is
    // gone afterwards. The pointer must go to the library's own velto_free, not to free.
    const QString copy = QString::fromUtf8(text);
    auto* release = reinterpret_cast<void (*)(char*)>(symbol("velto_free"));
    release(text);
    return copy;
}

void CoreBinding::setDataDirRaw(const QString& dir) {
    auto* call = reinterpret_cast<void (*)(const char*)>(symbol("velto_set_data_dir"));
    const CText arg(dir);
    call(arg.get());
}

QString CoreBinding::identityRaw(const QString& name) {
    auto* call = reinterpret_cast<char* (*)(const char*)>(symbol("velto_identity"));
    const CText arg(name);
    return consume(call(arg.get()));
}

QString CoreBinding::serveStartRaw(const QString& name) {
    auto* call = reinterpret_cast<char* (*)(const char*, const char*)>(symbol("velto_serve_start"));
    const CText first(name);
    // The export takes two texts; the second is passed as an empty string, not as a null pointer.
    const CText second(QString{});
    return consume(call(first.get(), second.get()));
}

QString CoreBinding::serveStatusRaw() {
    auto* call = reinterpret_cast<char* (*)()>(symbol("velto_serve_status"));
    return consume(call());
}

std::int32_t CoreBinding::serveStopRaw() {
    return reinterpret_cast<std::int32_t (*)()>(symbol("velto_serve_stop"))();
}

std::int32_t CoreBinding::serveDisconnectRaw(const QString& fingerprint) {
    auto* call = reinterpret_cast<std::int32_t (*)(const char*)>(symbol("velto_serve_disconnect"));
    const CText arg(fingerprint);
    return call(arg.get());
}

QString CoreBinding::connectRaw(const QString& addr, const QString& name, const QString& pin) {
    return connectBy("velto_connect", addr, name, pin);
}

QString
CoreBinding::connectLegacyRaw(const QString& addr, const QString& name, const QString& pin) {
    return connectBy("velto_connect_legacy", addr, name, pin);
}

QString CoreBinding::connectBy(const char* exportName,
                               const QString& addr,
                               const QString& name,
                               const QString& pin) {
    // The export is resolved before the arguments are built, so a missing one throws before
    // anything is allocated. The three buffers live until the answer has been copied.
    auto* call =
        reinterpret_cast<char* (*)(const char*, const char*, const char*)>(symbol(exportName));
    const CText a(addr);
    const CText n(name);
    const CText p(pin);
    return consume(call(a.get(), n.get(), p.get()));
}

std::int32_t CoreBinding::disconnectRaw() {
    return reinterpret_cast<std::int32_t (*)()>(symbol("velto_disconnect"))();
}

std::int32_t CoreBinding::sessionStateRaw() {
    return reinterpret_cast<std::int32_t (*)()>(symbol("velto_session_state"))();
}

std::int32_t CoreBinding::inputRaw(const QString& json) {
    auto* call = reinterpret_cast<std::int32_t (*)(const char*)>(symbol("velto_input"));
    const CText arg(json);
    return call(arg.get());
}

QString CoreBinding::discoverRaw() {
    // One second of listening, as the home screen's scan expects.
    auto* call = reinterpret_cast<char* (*)(std::uint32_t)>(symbol("velto_discover"));
    return consume(call(1000));
}

QString CoreBinding::trustListRaw() {
    return consume(reinterpret_cast<char* (*)()>(symbol("velto_trust_list"))());
}

std::int32_t CoreBinding::trustRemoveRaw(const QString& fingerprint) {
    auto* call = reinterpret_cast<std::int32_t (*)(const char*)>(symbol("velto_trust_remove"));
    const CText arg(fingerprint);
    return call(arg.get());
}

std::int32_t CoreBinding::trustRenameRaw(const QString& fingerprint, const QString& name) {
    auto* call =
        reinterpret_cast<std::int32_t (*)(const char*, const char*)>(symbol("velto_trust_rename"));
    const CText fp(fingerprint);
    const CText n(name);
    return call(fp.get(), n.get());
}

} // namespace velto::app
