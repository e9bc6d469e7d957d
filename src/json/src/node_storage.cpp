#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>

#include "members.hpp"
#include "orvanel/json/value.hpp"

namespace orvanel::json::node_storage {

namespace {

// Every allocation starts with a header naming the blocks it was taken from,
// or nothing for the heap.
struct Blocks;
struct alignas(8) Header {
  Blocks* owner;
};
static_assert(sizeof(Header) == 8);

struct Block {
  Block* previous;
  std::size_t size;  // of the space after this header
};

// Blocks of the usual size are kept for the next parse, up to a bound, rather
// than given back: a large tree freed and parsed again would otherwise have
// its memory returned to the system and faulted in anew.
constexpr std::size_t kBlock = std::size_t{64} << 10;
constexpr std::size_t kKeptBlocks = 256;

class KeptBlocks {
 public:
  Block* take() {
    const std::lock_guard lock(mutex_);
    Block* b = first_;
    if (b != nullptr) {
      first_ = b->previous;
      --count_;
    }
    return b;
  }
  // Keeps what it can of the chain and frees the rest.
  void give(Block* b) {
    std::unique_lock lock(mutex_);
    while (b != nullptr) {
      Block* previous = b->previous;
      if (b->size == kBlock && count_ < kKeptBlocks) {
        b->previous = first_;
        first_ = b;
        ++count_;
      } else {
        ::operator delete(b);
      }
      b = previous;
    }
  }

 private:
  std::mutex mutex_;
  Block* first_ = nullptr;
  std::size_t count_ = 0;
};

KeptBlocks& kept() {
  static KeptBlocks* k = new KeptBlocks;  // lives as long as the process
  return *k;
}

// The blocks of one parse. `live` counts the allocations not yet freed, plus
// a large bias while the parse goes on: frees during the parse never bring it
// to zero, and the parse adds what it took (less the bias) when it ends.
struct Blocks {
  static constexpr std::size_t kBias = std::numeric_limits<std::size_t>::max() / 2;

  std::atomic<std::size_t> live{kBias};
  std::size_t taken = 0;
  Block* last = nullptr;
  char* next = nullptr;
  char* end = nullptr;

  void* take(std::size_t bytes) {
    char* p;
    if (static_cast<std::size_t>(end - next) >= bytes) {
      p = next;
      next += bytes;
    } else if (bytes > kBlock / 4) {
      // A request larger than a quarter of a block gets a block of its own,
      // and the space left in the current one stays in use.
      p = chain(new_block(bytes));
    } else {
      Block* b = kept().take();
      p = chain(b != nullptr ? b : new_block(kBlock));
      next = p + bytes;
      end = p + kBlock;
    }
    ++taken;
    return p;
  }

  static Block* new_block(std::size_t size) {
    auto* b = static_cast<Block*>(::operator new(sizeof(Block) + size));
    b->size = size;
    return b;
  }

  char* chain(Block* b) {
    b->previous = last;
    last = b;
    return reinterpret_cast<char*>(b + 1);
  }

  void release(std::size_t n) {
    if (live.fetch_sub(n, std::memory_order_acq_rel) == n) {
      kept().give(last);
      delete this;
    }
  }
};

thread_local Blocks* current = nullptr;

// The frees of this thread not yet handed back, while a ReleaseBatch is open:
// `count` allocations of `owner`. The count holds the blocks (their `live`
// stays above it), so `owner` stays valid until the count is handed back.
struct Pending {
  Blocks* owner;
  std::size_t count;
  bool open;
};
thread_local Pending pending{nullptr, 0, false};

void hand_back(Pending& q) noexcept {
  if (q.count != 0) q.owner->release(q.count);
  q.owner = nullptr;
  q.count = 0;
}

}  // namespace

void* allocate(std::size_t bytes) {
  constexpr std::size_t kAlign = alignof(Header);
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_array_new_length();
  const std::size_t total = (sizeof(Header) + bytes + kAlign - 1) & ~(kAlign - 1);
  Header* h;
  if (Blocks* b = current; b != nullptr) {
    h = static_cast<Header*>(b->take(total));
    h->owner = b;
  } else {
    h = static_cast<Header*>(::operator new(total));
    h->owner = nullptr;
  }
  return h + 1;
}

void deallocate(void* p) noexcept {
  Header* h = static_cast<Header*>(p) - 1;
  Blocks* owner = h->owner;
  if (owner == nullptr) {
    ::operator delete(h);
    return;
  }
  Pending& q = pending;
  if (!q.open) {
    owner->release(1);
    return;
  }
  if (q.owner != owner) {
    hand_back(q);
    q.owner = owner;
  }
  ++q.count;
}

ReleaseBatch::ReleaseBatch() noexcept : outermost_(!pending.open) { pending.open = true; }

ReleaseBatch::~ReleaseBatch() {
  if (!outermost_) return;
  Pending& q = pending;
  hand_back(q);
  q.open = false;
}

ParseScope::ParseScope() : previous_(current) { current = new Blocks; }

ParseScope::~ParseScope() {
  Blocks* b = current;
  current = static_cast<Blocks*>(previous_);
  // What the parse took becomes the count of live allocations; when all of
  // them are already freed (or there were none), the blocks go now.
  b->release(Blocks::kBias - b->taken);
}

}  // namespace orvanel::json::node_storage
