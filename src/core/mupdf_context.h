#pragma once
// One MuPDF context per thread: contexts are not shared, so MuPDF needs no locks, and the
// fonts and images it caches stay warm from one document to the next on that thread.
// MuPDF's own warnings and errors never reach the console.

#include <cstddef>

struct fz_context;

namespace corvane {

// The calling thread's context, made on first use with a resource store of `store_bytes`
// (the first caller on a thread decides); null when MuPDF could not start. Only in builds
// with MuPDF (CORVANE_HAVE_MUPDF).
fz_context *mupdf_thread_context(size_t store_bytes);

// Drops the calling thread's context with everything its store holds; the thread's next
// use makes a new one. For the end of a long batch of work on a thread that lives on.
void mupdf_drop_thread_context();

} // namespace corvane
