// A hint that a large block of memory will be touched whole: the system may back it with large
// pages, so that first touching a page-sized bitmap costs a few page faults instead of thousands.
// Blocks of a large page or more that are given back are kept for the next block of their size,
// which then takes memory already mapped instead of pages the system must clear anew.
#pragma once

#include <cstddef>

// Asks for large pages under the whole large-page pieces of the block; blocks smaller than
// one large page are left alone. Only a hint: the contents and the way the block is freed do
// not change, and nothing happens when the system declines.
void KLAdviseLargePages(void* block, size_t bytes);

// An uninitialised block of `bytes` for a caller that writes it whole: from one large page up it
// starts on a large-page boundary and is advised whole, so that the first writes fault a few
// times instead of once a small page. Freed with free(); null when memory runs out.
void* KLAllocLargePages(size_t bytes);

// The same zero-filled, for a caller that touches the block a part at a time (a page's drawing
// surface): from half a large page up it starts on a large-page boundary, and its large pages
// are advised, the last one when the block fills at least half of it. A kept block is cleared;
// otherwise its pages are handed back to the system first, which gives them back as zeros when
// they are first touched, so nothing is written before that.
void* KLCallocLargePages(size_t bytes);

// Gives back a block of `bytes` that one of the two above made (null is ignored): from one large
// page up the last few are kept for the next block of the same size in large pages, the one kept
// longest freed when more come; smaller ones are freed. Any thread.
void KLFreeLargePages(void* block, size_t bytes);
