#include "trust/trust_cache.h"

namespace velto {

TrustCache::Reader TrustCache::default_reader() {
    return [](const std::filesystem::path& file) {
        return read_existing_file(file, trust_file_limit);
    };
}

TrustCache::TrustCache(Reader read) : read_(std::move(read)) {}

Result<TrustStore> TrustCache::load(const std::filesystem::path& dir) {
    const std::filesystem::path file = trust_file(dir);
    const auto stamp = stamp_of(file);
    if (!stamp) {
        return Error{"trust file: " + stamp.error().message, ErrorCode::trust_file};
    }
    std::lock_guard lock(mutex_);
    if (!stamp.value()) {
        last_.reset();
        return TrustStore{};
    }
    if (last_ && last_->file == file && last_->stamp == *stamp.value()) {
        return last_->store;
    }
    auto read = read_(file);
    if (!read) {
        return Error{"trust file: " + read.error().message, ErrorCode::trust_file};
    }
    if (!read.value()) {
        last_.reset();
        return TrustStore{};
    }
    auto parsed = TrustStore::parse(read.value()->bytes);
    if (!parsed) {
        return parsed;
    }
    // Keyed by what the read itself saw, so a file replaced between the stat and the read is
    // read again next time.
    last_ = Entry{file, read.value()->stamp, parsed.value()};
    return parsed;
}

} // namespace velto
