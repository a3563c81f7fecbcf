#pragma once

#include "common/file_io.h"
#include "common/result.h"
#include "trust/trust_store.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace velto {

// The trust file as last parsed, for a server that checks it on every connection: while the
// file keeps its identity, times and size, a load costs one stat instead of a read and parse.
// Safe to use from several threads.
class TrustCache {
  public:
    // Reads the file; nothing when it does not exist.
    using Reader =
        std::function<Result<std::optional<FileContent>>(const std::filesystem::path& file)>;

    explicit TrustCache(Reader read = default_reader());

    // The same result as TrustStore::load for the data directory.
    Result<TrustStore> load(const std::filesystem::path& dir);

  private:
    static Reader default_reader();

    struct Entry {
        std::filesystem::path file;
        FileStamp stamp;
        TrustStore store;
    };

    const Reader read_;
    std::mutex mutex_;
    std::optional<Entry> last_;
};

} // namespace velto
