/*
 * Wraps the POSIX file calls behind the FileSystem interface and builds the shared helpers on top
 * of it: full writes, buffered writes, whole-file reads, folder creation, tree removal and folder
 * syncs. PosixFileSystem turns a failed call into an OsError taken from errno. Open directory
 * listings are kept in a map guarded by a mutex and handed out as numeric handles. The free
 * functions use only the interface, so they also handle short writes and interrupted calls, which
 * the thin wrappers pass through.
 */
#include "orvanel/app/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "orvanel/json/text.hpp"

namespace orvanel {
namespace {

// Reads errno, so it has to run directly after the failed call, before anything else can change
// the value.
std::unexpected<OsError> last_error() { return std::unexpected(OsError::from_errno(errno)); }

bool holds_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// A path may contain a NUL, but c_str() would end there for the system call, so "a\0b" would act
// on "a". The do-while form makes the macro behave as one statement.
#define ORV_REFUSE_NUL(path)                                                       \
  do {                                                                             \
    if (holds_nul(path)) return std::unexpected(OsError::from_errno(EINVAL));      \
  } while (false)

FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::directory;
  if (S_ISLNK(mode)) return FileType::symlink;
  return FileType::other;
}

FileStatus status_of(const struct stat& info) {
  return FileStatus{type_of(info.st_mode), info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

OsResult<Descriptor> open_path(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  ORV_REFUSE_NUL(path);
  // O_CLOEXEC keeps the descriptor from leaking into programs started later. The mode matters only
  // when O_CREAT is set.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return last_error();
  return fd;
}

}  // namespace

std::string os_error_cause(int code) {
  // Returns null for a number it does not know. ENOENT gives "No such file or directory (os error
  // 2)", and an unknown 9999 gives "Unknown error 9999 (os error 9999)".
  const char* description = ::strerrordesc_np(code);
  const std::string text = description != nullptr ? description : "Unknown error " + std::to_string(code);
  return text + " (os error " + std::to_string(code) + ")";
}

std::string OsError::text() const { return fixed_message.empty() ? os_error_cause(code) : fixed_message; }

std::string display_path(const std::filesystem::path& path) { return json::lossy_utf8(path.native()); }

// "a.txt" gives ".", "/a" gives "/", and both "/" and an empty path give nothing. Since "." gives
// "." again, a loop that climbs must stop when the parent equals the path.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
  if (path.empty() || path == "/") return std::nullopt;
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return std::filesystem::path(".");
  return parent;
}

PosixFileSystem::~PosixFileSystem() {
  for (const auto& [handle, dir] : listings_) ::closedir(static_cast<DIR*>(dir));
}

OsResult<Descriptor> PosixFileSystem::create_exclusive(const std::filesystem::path& path) {
  return open_path(path, O_CREAT | O_EXCL | O_WRONLY, 0666);
}

OsResult<Descriptor> PosixFileSystem::open_read(const std::filesystem::path& path) {
  return open_path(path, O_RDONLY);
}

// May return fewer bytes than asked for. Zero for a non-empty buffer means the end of the file.
OsResult<std::size_t> PosixFileSystem::read(Descriptor fd, std::span<std::uint8_t> buffer) {
  const ssize_t got = ::read(fd, buffer.data(), buffer.size());
  if (got < 0) return last_error();
  return static_cast<std::size_t>(got);
}

OsResult<std::size_t> PosixFileSystem::write(Descriptor fd, std::span<const std::uint8_t> bytes) {
  const ssize_t put = ::write(fd, bytes.data(), bytes.size());
  if (put < 0) return last_error();
  return static_cast<std::size_t>(put);
}

OsStatus PosixFileSystem::sync(Descriptor fd) {
  if (::fsync(fd) != 0) return last_error();
  return {};
}

// The result is dropped, so a caller that needs to know its data reached the disk must call sync
// first.
void PosixFileSystem::close(Descriptor fd) { ::close(fd); }

// An existing file at the target is replaced in one step, so other processes see either the old
// file or the new one.
OsStatus PosixFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  ORV_REFUSE_NUL(from);
  ORV_REFUSE_NUL(to);
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

OsStatus PosixFileSystem::unlink(const std::filesystem::path& path) {
  ORV_REFUSE_NUL(path);
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

OsStatus PosixFileSystem::mkdir(const std::filesystem::path& path) {
  ORV_REFUSE_NUL(path);
  if (::mkdir(path.c_str(), 0777) != 0) return last_error();
  return {};
}

OsStatus PosixFileSystem::rmdir(const std::filesystem::path& path) {
  ORV_REFUSE_NUL(path);
  if (::rmdir(path.c_str()) != 0) return last_error();
  return {};
}

OsResult<FileStatus> PosixFileSystem::stat(const std::filesystem::path& path) {
  ORV_REFUSE_NUL(path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return last_error();
  return status_of(info);
}

OsResult<FileStatus> PosixFileSystem::lstat(const std::filesystem::path& path) {
  ORV_REFUSE_NUL(path);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return last_error();
  return status_of(info);
}

OsResult<ListingHandle> PosixFileSystem::open_listing(const std::filesystem::path& folder) {
  auto fd = open_path(folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  DIR* dir = ::fdopendir(*fd);
  if (dir == nullptr) {
    // Saved before close, which may overwrite errno. After a successful fdopendir the stream owns
    // the descriptor, so it is closed by hand only on this path.
    const int code = errno;
    ::close(*fd);
    return std::unexpected(OsError::from_errno(code));
  }
  const std::lock_guard lock(listings_mutex_);
  // Handles count upwards and are not reused when a listing closes, so a stale one is not found in
  // the map instead of reaching another caller's listing.
  const ListingHandle handle = next_listing_++;
  listings_.emplace(handle, dir);
  return handle;
}

OsResult<std::optional<DirectoryEntry>> PosixFileSystem::next_entry(ListingHandle listing) {
  DIR* dir = nullptr;
  {
    const std::lock_guard lock(listings_mutex_);
    const auto found = listings_.find(listing);
    if (found == listings_.end()) return std::unexpected(OsError::from_errno(EBADF));
    dir = static_cast<DIR*>(found->second);
  }
  // A listing is read by the one caller that opened it.
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // must be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return last_error();
      return std::optional<DirectoryEntry>{};
    }
    const std::string name = entry->d_name;
    // remove_tree relies on this, since it would otherwise descend into the folder itself and its
    // parent.
    if (name == "." || name == "..") continue;
    return std::optional<DirectoryEntry>{DirectoryEntry{name, entry->d_type}};
  }
}

void PosixFileSystem::close_listing(ListingHandle listing) {
  DIR* dir = nullptr;
  {
    const std::lock_guard lock(listings_mutex_);
    const auto found = listings_.find(listing);
    if (found == listings_.end()) return;
    dir = static_cast<DIR*>(found->second);
    // Erased under the lock before the stream is closed, so a second close of the same handle
    // finds nothing and returns.
    listings_.erase(found);
  }
  ::closedir(dir);
}

OsResult<FileType> PosixFileSystem::entry_type(const std::filesystem::path& folder, const DirectoryEntry& entry) {
  switch (entry.d_type) {
    case DT_REG: return FileType::regular;
    case DT_DIR: return FileType::directory;
    case DT_LNK: return FileType::symlink;
    // Some file systems do not report a type in the listing, so it is looked up with lstat. Links
    // are not followed in either case.
    case DT_UNKNOWN: {
      auto status = lstat(folder / entry.name);
      if (!status) return std::unexpected(status.error());
      return status->type;
    }
    default: return FileType::other;
  }
}

OsResult<Descriptor> PosixFileSystem::open_directory(const std::filesystem::path& path) {
  return open_path(path, O_RDONLY | O_DIRECTORY);
}

OsResult<std::optional<FileTime>> PosixFileSystem::birth_time(const std::filesystem::path& path) {
  ORV_REFUSE_NUL(path);
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0) return last_error();
  // The call can succeed on a file system that keeps no creation time. The mask shows this, and
  // the result is then empty, not an error.
  if ((info.stx_mask & STATX_BTIME) == 0) return std::optional<FileTime>{};
  return std::optional<FileTime>{FileTime{info.stx_btime.tv_sec, info.stx_btime.tv_nsec}};
}

OsResult<std::filesystem::path> PosixFileSystem::realpath(const std::filesystem::path& path) {
  ORV_REFUSE_NUL(path);
  // With a null buffer the C library allocates the result, which must be freed here.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return last_error();
  std::filesystem::path result(resolved);
  std::free(resolved);
  return result;
}

OsStatus write_all(FileSystem& fs, Descriptor fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto put = fs.write(fd, bytes);
    if (!put) {
      // An interrupted call wrote nothing and is repeated. An error with a fixed message is not
      // treated as an interruption, whatever its code.
      if (put.error().code == EINTR && put.error().fixed_message.empty()) continue;
      return std::unexpected(put.error());
    }
    // No progress without an error would repeat forever, so it is reported as an I/O error.
    if (*put == 0) return std::unexpected(OsError::from_errno(EIO));
    bytes = bytes.subspan(*put);
  }
  return {};
}

OsStatus BufferedWriter::write(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    // The flush happens when another byte arrives at a full buffer, so up to kCapacity bytes can
    // remain afterwards and the caller must call flush at the end.
    if (buffer_.size() == kCapacity) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
    buffer_.push_back(byte);
  }
  return {};
}

OsStatus BufferedWriter::write(std::string_view text) {
  return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

OsStatus BufferedWriter::flush() {
  if (buffer_.empty()) return {};
  auto written = write_all(fs_, fd_, buffer_);
  // Cleared even when the write failed, so the lost bytes are not tried again and the file should
  // be given up after an error.
  buffer_.clear();
  return written;
}

OsResult<std::vector<std::uint8_t>> read_whole_file(FileSystem& fs, const std::filesystem::path& path) {
  auto fd = fs.open_read(path);
  if (!fd) return std::unexpected(fd.error());
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    auto got = fs.read(*fd, chunk);
    if (!got) {
      if (got.error().code == EINTR && got.error().fixed_message.empty()) continue;
      fs.close(*fd);
      return std::unexpected(got.error());
    }
    if (*got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + *got);
  }
  fs.close(*fd);
  return bytes;
}

// Creates missing parents first by calling itself on the parent, and stops at a folder that
// exists. A path that exists as something else gives ENOTDIR.
OsStatus create_directories(FileSystem& fs, const std::filesystem::path& path) {
  auto status = fs.stat(path);
  if (status) {
    if (status->type == FileType::directory) return {};
    return std::unexpected(OsError::from_errno(ENOTDIR));
  }
  if (!status.error().not_found()) return std::unexpected(status.error());
  if (auto parent = parent_folder(path); parent && *parent != path) {
    if (auto made = create_directories(fs, *parent); !made) return made;
  }
  auto made = fs.mkdir(path);
  // Something else may create the folder between the stat and the mkdir, which is fine if it is a
  // folder. The same branch handles "a/b/", whose parent "a/b" has just been created.
  if (!made && made.error().code == EEXIST) {
    auto again = fs.stat(path);
    if (again && again->type == FileType::directory) return {};
  }
  return made;
}

// lstat makes a symbolic link count as a file, so the link is removed and its target is left
// alone. A missing top path is returned as an error for the caller to judge, while a missing child
// is ignored.
OsStatus remove_tree(FileSystem& fs, const std::filesystem::path& path) {
  auto status = fs.lstat(path);
  if (!status) return std::unexpected(status.error());
  if (status->type != FileType::directory) return fs.unlink(path);
  auto listing = fs.open_listing(path);
  if (!listing) return std::unexpected(listing.error());
  std::vector<std::string> names;
  for (;;) {
    auto entry = fs.next_entry(*listing);
    if (!entry) {
      fs.close_listing(*listing);
      return std::unexpected(entry.error());
    }
    if (!entry->has_value()) break;
    names.push_back((*entry)->name);
  }
  // The names are collected and the listing closed before anything is deleted, so deletion does
  // not disturb the reading and nested folders do not pile up open descriptors.
  fs.close_listing(*listing);
  for (const std::string& name : names) {
    auto removed = remove_tree(fs, path / name);
    if (!removed && !removed.error().not_found()) return removed;
  }
  return fs.rmdir(path);
}

// Makes names created, renamed or removed in the folder durable. Syncing a file alone does not
// guarantee that its directory entry survives a crash.
OsStatus sync_directory(FileSystem& fs, const std::filesystem::path& path) {
  auto fd = fs.open_directory(path);
  if (!fd) return std::unexpected(fd.error());
  auto synced = fs.sync(*fd);
  fs.close(*fd);
  return synced;
}

}  // namespace orvanel
