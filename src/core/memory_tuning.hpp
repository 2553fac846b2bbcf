#pragma once

namespace vantrel::core {

// Tunes the C library's allocator for a program that builds large in-memory series once and
// exits: memory freed along the way is kept for the next allocation instead of going back to the
// system (and faulting in again, page by page), growing vectors stay in the heap instead of one
// fresh mapping per size, and the heap's first stretch asks for transparent huge pages. Call it
// first thing in main, before any thread starts. Does nothing under sanitizers, whose allocators
// ignore these settings, or where the C library does not offer them.
void tune_memory_for_batch_work();

// The same offer of huge pages for the heap the C library gives the calling thread, for threads
// that build large series: call it first thing on the thread. Does nothing where
// `tune_memory_for_batch_work` does nothing, or when the thread shares the main heap.
void tune_memory_for_this_thread();

// Gives the system back the freed memory every heap keeps, once a stage that built much and freed
// it is over (the raw series, once the detectors' samples are made) and the next stage needs
// other memory: kept, the two stages' memory would add up. Does nothing where
// `tune_memory_for_batch_work` does nothing.
void release_kept_memory();

}  // namespace vantrel::core
