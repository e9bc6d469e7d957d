#pragma once

// The one way this application touches files. `FileSystem` offers single
// system calls, so that each can fail on its own; the composites below are
// written once on top of them. `PosixFileSystem` is the real one. Every
// descriptor it opens is close-on-exec, and a path holding a NUL byte is
// refused with EINVAL before any call.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvanel {

// An operating-system error: errno with its text, or a fixed message.
struct OsError {
  int code = 0;
  std::string fixed_message;

  static OsError from_errno(int code) { return OsError{code, {}}; }
  static OsError message(std::string text) { return OsError{0, std::move(text)}; }
  bool not_found() const { return fixed_message.empty() && code == ENOENT; }
  // The fixed message, or os_error_cause(code).
  std::string text() const;
  bool operator==(const OsError&) const = default;
};

template <class T>
using OsResult = std::expected<T, OsError>;
using OsStatus = std::expected<void, OsError>;

// Locale-free English text of an errno value + " (os error N)".
std::string os_error_cause(int code);
// A path as shown in messages: its bytes, invalid UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

enum class FileType { regular, directory, symlink, other };

struct FileStatus {
  FileType type = FileType::other;
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanoseconds = 0;
};

// A time stamp as the kernel gives it.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

struct DirectoryEntry {
  std::string name;            // the name's bytes
  unsigned char d_type = 0;    // DT_* from the listing, DT_UNKNOWN when not known
};

using Descriptor = int;
using ListingHandle = std::size_t;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // open(O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666)
  virtual OsResult<Descriptor> create_exclusive(const std::filesystem::path& path) = 0;
  // open(O_RDONLY | O_CLOEXEC)
  virtual OsResult<Descriptor> open_read(const std::filesystem::path& path) = 0;
  // One read(2) / write(2); either may be short.
  virtual OsResult<std::size_t> read(Descriptor fd, std::span<std::uint8_t> buffer) = 0;
  virtual OsResult<std::size_t> write(Descriptor fd, std::span<const std::uint8_t> bytes) = 0;
  virtual OsStatus sync(Descriptor fd) = 0;
  // Errors of close are not reported.
  virtual void close(Descriptor fd) = 0;
  virtual OsStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual OsStatus unlink(const std::filesystem::path& path) = 0;
  // One level, mode 0777.
  virtual OsStatus mkdir(const std::filesystem::path& path) = 0;
  virtual OsStatus rmdir(const std::filesystem::path& path) = 0;
  virtual OsResult<FileStatus> stat(const std::filesystem::path& path) = 0;
  virtual OsResult<FileStatus> lstat(const std::filesystem::path& path) = 0;
  // A listing: open (open O_DIRECTORY then fdopendir), next entry
  // (nullopt at the end; "." and ".." are skipped), close.
  virtual OsResult<ListingHandle> open_listing(const std::filesystem::path& folder) = 0;
  virtual OsResult<std::optional<DirectoryEntry>> next_entry(ListingHandle listing) = 0;
  virtual void close_listing(ListingHandle listing) = 0;
  // The entry's type: its d_type, or lstat of folder/name when unknown.
  virtual OsResult<FileType> entry_type(const std::filesystem::path& folder, const DirectoryEntry& entry) = 0;
  // open(O_RDONLY | O_DIRECTORY | O_CLOEXEC), to sync a folder.
  virtual OsResult<Descriptor> open_directory(const std::filesystem::path& path) = 0;
  virtual OsResult<std::filesystem::path> realpath(const std::filesystem::path& path) = 0;
  // The birth time of the path itself (statx with STATX_BTIME and
  // AT_SYMLINK_NOFOLLOW); nullopt when the file system records none.
  virtual OsResult<std::optional<FileTime>> birth_time(const std::filesystem::path& path) = 0;
};

class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem() = default;
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  OsResult<Descriptor> create_exclusive(const std::filesystem::path& path) override;
  OsResult<Descriptor> open_read(const std::filesystem::path& path) override;
  OsResult<std::size_t> read(Descriptor fd, std::span<std::uint8_t> buffer) override;
  OsResult<std::size_t> write(Descriptor fd, std::span<const std::uint8_t> bytes) override;
  OsStatus sync(Descriptor fd) override;
  void close(Descriptor fd) override;
  OsStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  OsStatus unlink(const std::filesystem::path& path) override;
  OsStatus mkdir(const std::filesystem::path& path) override;
  OsStatus rmdir(const std::filesystem::path& path) override;
  OsResult<FileStatus> stat(const std::filesystem::path& path) override;
  OsResult<FileStatus> lstat(const std::filesystem::path& path) override;
  OsResult<ListingHandle> open_listing(const std::filesystem::path& folder) override;
  OsResult<std::optional<DirectoryEntry>> next_entry(ListingHandle listing) override;
  void close_listing(ListingHandle listing) override;
  OsResult<FileType> entry_type(const std::filesystem::path& folder, const DirectoryEntry& entry) override;
  OsResult<Descriptor> open_directory(const std::filesystem::path& path) override;
  OsResult<std::filesystem::path> realpath(const std::filesystem::path& path) override;
  OsResult<std::optional<FileTime>> birth_time(const std::filesystem::path& path) override;

 private:
  // One instance serves every thread of the application, each with listings
  // of its own: the table of open listings is shared and guarded.
  std::mutex listings_mutex_;
  std::unordered_map<ListingHandle, void*> listings_;  // DIR* of each open listing
  ListingHandle next_listing_ = 0;
};

// Writes through an 8192-byte buffer: bytes are written out only when one
// does not fit and at flush; each write loops over short writes and EINTR.
class BufferedWriter {
 public:
  static constexpr std::size_t kCapacity = 8192;
  BufferedWriter(FileSystem& fs, Descriptor fd) : fs_(fs), fd_(fd) { buffer_.reserve(kCapacity); }
  OsStatus write(std::span<const std::uint8_t> bytes);
  OsStatus write(std::string_view text);
  OsStatus flush();

 private:
  FileSystem& fs_;
  Descriptor fd_;
  std::vector<std::uint8_t> buffer_;
};

// Writes all bytes with as many write calls as needed (EINTR retried).
OsStatus write_all(FileSystem& fs, Descriptor fd, std::span<const std::uint8_t> bytes);
OsResult<std::vector<std::uint8_t>> read_whole_file(FileSystem& fs, const std::filesystem::path& path);
// mkdir -p: every missing folder, one mkdir each; an existing folder is fine.
OsStatus create_directories(FileSystem& fs, const std::filesystem::path& path);
// Removes a tree; symbolic links are unlinked, never followed. ENOENT when
// the path does not exist.
OsStatus remove_tree(FileSystem& fs, const std::filesystem::path& path);
// Opens the folder read-only and syncs it.
OsStatus sync_directory(FileSystem& fs, const std::filesystem::path& path);
// The parent folder, or nullopt for the empty path and "/".
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

}  // namespace orvanel
