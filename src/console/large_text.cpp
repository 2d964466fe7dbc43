#include "console/large_text.h"

#include <linux/mman.h>  // MADV_COLLAPSE
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace console {

namespace {

constexpr std::uintptr_t huge_page = 2 << 20;

// Advises the room of an empty text for huge pages before anything is written in it.
void advise_huge_pages(Text& room) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(room.data());
  const std::uintptr_t first = start & ~(page - 1);
  const std::uintptr_t end = (start + room.capacity() + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  // The allocator wrote the first huge page before the advice, in small pages, and the rest of it
  // would follow in small pages too: it is made one huge page now, while it holds little. A
  // system without the request leaves it small.
  madvise(reinterpret_cast<void*>(start & ~(huge_page - 1)), huge_page, MADV_COLLAPSE);
}

}  // namespace

void reserve_text(Text& text, std::size_t size) {
  // The few bytes that the allocator keeps beside a block.
  constexpr std::size_t beside_the_text = 64;
  if (text.capacity() >= size) return;
  if (size < huge_page) return text.reserve(size);
  // Rounded so that the allocator's block is a whole number of huge pages: the system places
  // such a block on a huge-page boundary, so that every page of it can be huge. The bytes so far
  // are copied in after the advice, so that they land in huge pages too.
  Text room;
  room.reserve((size + beside_the_text + huge_page - 1) / huge_page * huge_page - beside_the_text);
  advise_huge_pages(room);
  room.append(text);
  text.swap(room);
}

}  // namespace console
