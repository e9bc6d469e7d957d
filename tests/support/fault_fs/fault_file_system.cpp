/*
 * Wraps the real file system so that a test can watch and disturb every call made through it. Each
 * override first passes through enter(), which records the call, matches it against the armed
 * faults and returns a verdict; the override then fails, shortens its transfer or forwards to the
 * real call. Open descriptors and listings are remembered with their paths, because later calls
 * carry only a handle while faults match on paths. Once a stop has fired, the object stays stopped
 * for the rest of its life. Helpers for comparing trees and for temporary folders complete the
 * set.
 */
#include "fault_file_system.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvanel::test {
namespace {

using std::filesystem::path;

// The unexpected value converts to any of the result types, so the single return in ORV_ENTER
// serves every override that reports an error.
std::unexpected<OsError> os_failure(int error) { return std::unexpected(OsError::from_errno(error)); }

}  // namespace

std::string_view primitive_name(Primitive primitive) {
  switch (primitive) {
    case Primitive::create_exclusive: return "create_exclusive";
    case Primitive::open_read: return "open_read";
    case Primitive::read: return "read";
    case Primitive::write: return "write";
    case Primitive::sync: return "sync";
    case Primitive::close: return "close";
    case Primitive::rename: return "rename";
    case Primitive::unlink: return "unlink";
    case Primitive::mkdir: return "mkdir";
    case Primitive::rmdir: return "rmdir";
    case Primitive::stat: return "stat";
    case Primitive::lstat: return "lstat";
    case Primitive::open_listing: return "open_listing";
    case Primitive::next_entry: return "next_entry";
    case Primitive::close_listing: return "close_listing";
    case Primitive::entry_type: return "entry_type";
    case Primitive::open_directory: return "open_directory";
    case Primitive::realpath: return "realpath";
    case Primitive::birth_time: return "birth_time";
  }
  return "?";
}

bool changes_disk(Primitive primitive) {
  switch (primitive) {
    case Primitive::create_exclusive:
    case Primitive::write:
    case Primitive::sync:
    case Primitive::rename:
    case Primitive::unlink:
    case Primitive::mkdir:
    case Primitive::rmdir:
      return true;
    default:
      return false;
  }
}

// What is left in the two maps was opened here and never closed. The calls go straight to real_,
// so they are neither traced nor subject to faults.
FaultInjectingFileSystem::~FaultInjectingFileSystem() {
  // A stopped run leaves its descriptors open; closing them writes nothing.
  for (const auto& [fd, name] : descriptors_) real_.close(fd);
  for (const auto& [listing, name] : listings_) real_.close_listing(listing);
}

// Clears the faults but neither the trace nor a stop that has already happened.
void FaultInjectingFileSystem::arm(Fault fault) {
  faults_.clear();
  also_arm(std::move(fault));
}

// The new fault counts from zero, so its n-th call is the n-th match after arming, not since the
// start of the trace. Clearing fired_ also forgets hits of faults armed earlier.
void FaultInjectingFileSystem::also_arm(Fault fault) {
  faults_.push_back(Armed{std::move(fault)});
  fired_ = false;
}

std::vector<Descriptor> FaultInjectingFileSystem::open_descriptors() const {
  std::vector<Descriptor> result;
  for (const auto& [fd, name] : descriptors_) result.push_back(fd);
  return result;
}

// An unknown descriptor gives an empty path, which no fault with a path pattern can match.
std::string FaultInjectingFileSystem::fd_path(Descriptor fd) const {
  const auto found = descriptors_.find(fd);
  return found == descriptors_.end() ? std::string() : found->second;
}

// Every armed fault sees every call until it is used up, so several can hit the same call. Their
// effects combine into one verdict, and *error is written only when that verdict is fail.
FaultInjectingFileSystem::Verdict FaultInjectingFileSystem::enter(Primitive primitive, const std::string& name,
                                                                  int* error) {
  trace_.push_back(TracedCall{primitive, name});
  // Calls after a stop are still traced, but they advance no fault counter and run no callback.
  if (stopped_) {
    *error = EIO;
    return Verdict::fail;
  }
  Verdict verdict = Verdict::pass;
  // Copies: a callback may re-arm and so change faults_.
  std::vector<std::function<void(const TracedCall&)>> callbacks;
  for (Armed& armed : faults_) {
    const Fault& fault = armed.fault;
    if (armed.done) continue;
    if (fault.primitive && *fault.primitive != primitive) continue;
    if (!fault.path_pattern.empty() && name.find(fault.path_pattern) == std::string::npos) continue;
    // Only calls that passed both filters are counted, so nth is relative to the fault's own
    // primitive and pattern.
    ++armed.matched;
    if (armed.matched < fault.nth) continue;
    // With nth 3 and times 2, match 3 gives 4 >= 5 and leaves the fault armed; match 4 gives 5 >=
    // 5 and retires it after this hit.
    if (armed.matched + 1 >= fault.nth + fault.times) armed.done = true;
    fired_ = true;
    switch (fault.action) {
      case FaultAction::fail:
        *error = fault.error;
        verdict = Verdict::fail;
        break;
      case FaultAction::short_io:
        short_length_ = fault.short_length;
        // A failure from another fault takes precedence over a short transfer, whichever was armed
        // first.
        if (verdict == Verdict::pass) verdict = Verdict::short_io;
        break;
      case FaultAction::stop:
        stopped_ = true;
        *error = EIO;
        verdict = Verdict::fail;
        break;
      case FaultAction::callback:
        // The verdict stays as it was, so with no other fault the real call still goes ahead once
        // the callback has returned.
        if (fault.callback) callbacks.push_back(fault.callback);
        break;
    }
  }
  // A copy, because a callback that uses this file system appends to trace_ and could invalidate a
  // reference into it. The callbacks run before the real call, so they can change the disk
  // underneath it.
  const TracedCall call = trace_.back();
  for (const auto& callback : callbacks) callback(call);
  return verdict;
}

// Leaves `verdict` in scope for the override. Only read and write look at short_io; in the other
// calls such a fault counts as fired but the call runs normally.
#define ORV_ENTER(primitive, name)                                            \
  int error = 0;                                                              \
  const Verdict verdict = enter(primitive, name, &error);                     \
  if (verdict == Verdict::fail) return os_failure(error)

OsResult<Descriptor> FaultInjectingFileSystem::create_exclusive(const path& file) {
  ORV_ENTER(Primitive::create_exclusive, file.native());
  auto fd = real_.create_exclusive(file);
  // Remembered only on success, so that later reads, writes, syncs and the close can be matched by
  // path. Assignment replaces any old name when the system hands out the same number again.
  if (fd) descriptors_[*fd] = file.native();
  return fd;
}

OsResult<Descriptor> FaultInjectingFileSystem::open_read(const path& file) {
  ORV_ENTER(Primitive::open_read, file.native());
  auto fd = real_.open_read(file);
  if (fd) descriptors_[*fd] = file.native();
  return fd;
}

OsResult<std::size_t> FaultInjectingFileSystem::read(Descriptor fd, std::span<std::uint8_t> buffer) {
  ORV_ENTER(Primitive::read, fd_path(fd));
  // Capped at the buffer size because first() requires a count within the span: 10 bytes with a
  // short length of 4 become 4, while 2 bytes stay 2.
  if (verdict == Verdict::short_io) buffer = buffer.first(std::min(buffer.size(), short_length_));
  return real_.read(fd, buffer);
}

OsResult<std::size_t> FaultInjectingFileSystem::write(Descriptor fd, std::span<const std::uint8_t> bytes) {
  ORV_ENTER(Primitive::write, fd_path(fd));
  if (verdict == Verdict::short_io) bytes = bytes.first(std::min(bytes.size(), short_length_));
  auto written = real_.write(fd, bytes);
  // Records the count really written, which a short write makes smaller than the request; it stays
  // 0 when the write fails.
  if (written) trace_.back().bytes = *written;
  return written;
}

OsStatus FaultInjectingFileSystem::sync(Descriptor fd) {
  ORV_ENTER(Primitive::sync, fd_path(fd));
  if (syncs_skipped_) return {};
  return real_.sync(fd);
}

void FaultInjectingFileSystem::close(Descriptor fd) {
  int error = 0;
  // A close has no result through which to report an error, so a plain fail fault still closes the
  // descriptor. Only a stop leaves it open and in the map, for the destructor to release.
  if (enter(Primitive::close, fd_path(fd), &error) == Verdict::fail && stopped_) return;
  descriptors_.erase(fd);
  real_.close(fd);
}

OsStatus FaultInjectingFileSystem::rename(const path& from, const path& to) {
  // Both names go into one string, so a pattern can match the source or the target.
  ORV_ENTER(Primitive::rename, from.native() + " -> " + to.native());
  return real_.rename(from, to);
}

OsStatus FaultInjectingFileSystem::unlink(const path& file) {
  ORV_ENTER(Primitive::unlink, file.native());
  return real_.unlink(file);
}

OsStatus FaultInjectingFileSystem::mkdir(const path& folder) {
  ORV_ENTER(Primitive::mkdir, folder.native());
  return real_.mkdir(folder);
}

OsStatus FaultInjectingFileSystem::rmdir(const path& folder) {
  ORV_ENTER(Primitive::rmdir, folder.native());
  return real_.rmdir(folder);
}

OsResult<FileStatus> FaultInjectingFileSystem::stat(const path& file) {
  ORV_ENTER(Primitive::stat, file.native());
  return real_.stat(file);
}

OsResult<FileStatus> FaultInjectingFileSystem::lstat(const path& file) {
  ORV_ENTER(Primitive::lstat, file.native());
  return real_.lstat(file);
}

OsResult<ListingHandle> FaultInjectingFileSystem::open_listing(const path& folder) {
  ORV_ENTER(Primitive::open_listing, folder.native());
  auto listing = real_.open_listing(folder);
  if (listing) listings_[*listing] = folder.native();
  return listing;
}

OsResult<std::optional<DirectoryEntry>> FaultInjectingFileSystem::next_entry(ListingHandle listing) {
  const auto found = listings_.find(listing);
  ORV_ENTER(Primitive::next_entry, found == listings_.end() ? std::string() : found->second);
  return real_.next_entry(listing);
}

void FaultInjectingFileSystem::close_listing(ListingHandle listing) {
  const auto found = listings_.find(listing);
  int error = 0;
  // Follows the same rule as close(): only a stop keeps the listing open.
  if (enter(Primitive::close_listing, found == listings_.end() ? std::string() : found->second, &error) ==
          Verdict::fail &&
      stopped_) {
    return;
  }
  listings_.erase(listing);
  real_.close_listing(listing);
}

OsResult<FileType> FaultInjectingFileSystem::entry_type(const path& folder, const DirectoryEntry& entry) {
  ORV_ENTER(Primitive::entry_type, (folder / entry.name).native());
  return real_.entry_type(folder, entry);
}

OsResult<Descriptor> FaultInjectingFileSystem::open_directory(const path& folder) {
  ORV_ENTER(Primitive::open_directory, folder.native());
  auto fd = real_.open_directory(folder);
  if (fd) descriptors_[*fd] = folder.native();
  return fd;
}

OsResult<std::optional<FileTime>> FaultInjectingFileSystem::birth_time(const path& file) {
  ORV_ENTER(Primitive::birth_time, file.native());
  // An armed fault has already had its turn here, so a hidden birth time can still fail instead of
  // being reported as absent.
  if (birth_times_hidden_) return std::optional<FileTime>{};
  return real_.birth_time(file);
}

OsResult<path> FaultInjectingFileSystem::realpath(const path& file) {
  ORV_ENTER(Primitive::realpath, file.native());
  return real_.realpath(file);
}

std::map<std::string, std::string> snapshot_tree(const path& root) {
  std::map<std::string, std::string> tree;
  std::error_code ignored;
  // A root that cannot be opened yields the end iterator at once, and so an empty map instead of
  // an exception.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    const std::string name = std::filesystem::relative(it->path(), root).native();
    // Links are tested first because is_directory() follows them and would report a link to a
    // folder as a folder.
    if (it->is_symlink()) {
      tree[name] = "link:" + std::filesystem::read_symlink(it->path()).native();
    } else if (it->is_directory()) {
      tree[name] = "folder";
    } else {
      tree[name] = "file:" + read_text(it->path());
    }
  }
  return tree;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_text(const path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

TemporaryFolder::TemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so the string
  // must be a writable buffer and holds the real name afterwards.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvanel-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace orvanel::test
