#pragma once

#include <gtest/gtest.h>

namespace orvanel::test {

template <class Result>
std::size_t run_sweep(const Sweep<Result>& sweep) {
  // A clean run: the calls up to any k are the same in every later run.
  std::vector<TracedCall> clean_trace;
  {
    TemporaryFolder folder;
    sweep.fixture(folder.path());
    FaultInjectingFileSystem fs;
    (void)sweep.operation(fs, folder.path());
    clean_trace = fs.trace();
    sweep.invariant(folder.path());
  }
  const std::size_t calls = clean_trace.size();
  for (std::size_t k = 1; k <= calls; ++k) {
    {
      const TracedCall& call = clean_trace[k - 1];
      const int error = call.primitive == Primitive::write ? ENOSPC : EIO;
      SCOPED_TRACE("fail call " + std::to_string(k) + ": " + std::string(primitive_name(call.primitive)) + " " +
                   call.path);
      TemporaryFolder folder;
      sweep.fixture(folder.path());
      FaultInjectingFileSystem fs;
      fs.arm(Fault{.nth = k, .error = error});
      const Result result = sweep.operation(fs, folder.path());
      sweep.failed(result, call, error);
      sweep.invariant(folder.path());
    }
    {
      TemporaryFolder folder;
      sweep.fixture(folder.path());
      {
        FaultInjectingFileSystem fs;
        fs.arm(Fault{.nth = k, .action = FaultAction::stop});
        (void)sweep.operation(fs, folder.path());
      }
      SCOPED_TRACE("stop at call " + std::to_string(k));
      PosixFileSystem clean;
      sweep.reopen(clean, folder.path());
      sweep.invariant(folder.path());
      const auto settled = snapshot_tree(folder.path());
      sweep.reopen(clean, folder.path());
      EXPECT_EQ(snapshot_tree(folder.path()), settled) << "a second access changed the files";
    }
  }
  return calls;
}

}  // namespace orvanel::test
