#pragma once

// A FileSystem for tests only: real files through PosixFileSystem, every
// call traced, and one fault armed at the n-th call (or the n-th call of a
// primitive whose path contains a pattern): fail with an errno, read or
// write short, stop (that call and every later one fails without touching
// the disk, as if the process had died there), or run a callback.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel/app/file_system.hpp"

namespace orvanel::test {

enum class Primitive {
  create_exclusive,
  open_read,
  read,
  write,
  sync,
  close,
  rename,
  unlink,
  mkdir,
  rmdir,
  stat,
  lstat,
  open_listing,
  next_entry,
  close_listing,
  entry_type,
  open_directory,
  realpath,
  birth_time,
};

std::string_view primitive_name(Primitive primitive);
// True for the calls that change the disk (create, write, sync, rename,
// unlink, mkdir, rmdir): where a stop or a failure can cut a write short.
bool changes_disk(Primitive primitive);

struct TracedCall {
  Primitive primitive;
  std::string path;  // the file or folder the call works on
  std::size_t bytes = 0;  // what a write moved
};

enum class FaultAction { fail, short_io, stop, callback };

struct Fault {
  std::size_t nth = 1;                   // 1-based among the matching calls
  std::size_t times = 1;                 // matching calls hit from the n-th on
  std::optional<Primitive> primitive;    // any primitive when absent
  std::string path_pattern;              // a substring of the path; any when empty
  FaultAction action = FaultAction::fail;
  int error = EIO;
  std::size_t short_length = 1;          // bytes moved by a short read or write
  std::function<void(const TracedCall&)> callback;
};

class FaultInjectingFileSystem final : public FileSystem {
 public:
  FaultInjectingFileSystem() = default;
  ~FaultInjectingFileSystem() override;

  // Replaces every armed fault; also_arm adds one (each counts its own calls).
  void arm(Fault fault);
  void also_arm(Fault fault);
  const std::vector<TracedCall>& trace() const { return trace_; }
  bool stopped() const { return stopped_; }
  bool fired() const { return fired_; }
  // The descriptors currently open through this instance.
  std::vector<Descriptor> open_descriptors() const;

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
  // Makes every birth time absent, as on a file system that records none.
  void hide_birth_times(bool hidden) { birth_times_hidden_ = hidden; }
  // Traces and faults syncs as usual but lets none reach the disk: a test
  // that stops the process at a call needs the order of the calls, not the
  // flushes, and real flushes make a sweep of many points slow.
  void skip_syncs(bool skipped) { syncs_skipped_ = skipped; }

 private:
  bool birth_times_hidden_ = false;
  bool syncs_skipped_ = false;
  enum class Verdict { pass, fail, short_io };
  // Traces the call and decides what the armed fault does to it.
  Verdict enter(Primitive primitive, const std::string& path, int* error);
  std::size_t short_length_ = 1;
  std::string fd_path(Descriptor fd) const;

  PosixFileSystem real_;
  std::vector<TracedCall> trace_;
  struct Armed {
    Fault fault;
    std::size_t matched = 0;
    bool done = false;
  };
  std::vector<Armed> faults_;
  bool stopped_ = false;
  bool fired_ = false;
  std::map<Descriptor, std::string> descriptors_;
  std::map<ListingHandle, std::string> listings_;
};

// Every file and folder below root (links as their target text) with its
// bytes, to compare trees before and after.
std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& root);
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);

// A fresh folder under the temporary folder, removed with its contents.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs an operation against every call it makes, on a fresh fixture each
// time: (1) call k fails (EIO; ENOSPC for writes) and `failed` checks the
// result; (2) the run stops at call k, then `reopen` runs the next access
// over a clean PosixFileSystem, the invariant is checked, and a second
// access must change nothing. The invariant also holds after the failure.
template <class Result>
struct Sweep {
  std::function<void(const std::filesystem::path& root)> fixture;
  std::function<Result(FileSystem& fs, const std::filesystem::path& root)> operation;
  // The result of a run whose call `failed_call` failed with `error`.
  std::function<void(const Result& result, const TracedCall& failed_call, int error)> failed;
  std::function<void(FileSystem& fs, const std::filesystem::path& root)> reopen;
  std::function<void(const std::filesystem::path& root)> invariant;
};

// Counts the calls of a clean run, then sweeps every one of them; returns
// the count (so a caller can check the sweep saw the calls it expects).
template <class Result>
std::size_t run_sweep(const Sweep<Result>& sweep);

}  // namespace orvanel::test

#include "fault_sweep.inl"
