// SPDX-License-Identifier: MIT
#ifndef QUORVANE_FD_BUFFERS_H
#define QUORVANE_FD_BUFFERS_H

#include <cstddef>
#include <streambuf>
#include <sys/types.h>

struct pollfd;

// Stream buffers straight over a file descriptor, for std::cin and std::cout. They behave the
// same whether the descriptor is blocking or not: a call that would block waits in poll(2)
// instead of failing. A call that is interrupted by a signal is retried. Each keeps its bytes in
// storage that its owner gives it, so that neither puts its capacity in static or automatic
// storage, and may be given a handler that hears of its failure the moment it happens.

// Every call the buffers make into the operating system, and nothing else: the real system calls
// by default, or a test's script of the kernel's answers. Each member has the signature, errno
// included, of the system call it is named after.
// The types are those of Linux's C library, spelt out (nfds_t, socklen_t) so that this header
// need not bring in the system headers that name them.
struct SystemCalls {
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  ssize_t (*read)(int fd, void* data, std::size_t size);
  int (*poll)(pollfd* fds, unsigned long count, int timeoutMs);
  int (*getsockopt)(int fd, int level, int name, void* value, unsigned int* size);
  ssize_t (*recv)(int fd, void* data, std::size_t size, int flags);
  // ioctl(2) with the one request the buffers make, FIONREAD, which stores an int.
  int (*ioctl)(int fd, unsigned long request, int* value);

  // The system calls themselves.
  static const SystemCalls& real();
};

// What a buffer calls once, when it fails for good: call(context, the errno recorded for it). It
// may end the process; if it returns, the buffer goes on as a failed one. With no call, the
// failure is only recorded.
struct FailureHandler {
  void (*call)(void* context, int error) = nullptr;
  void* context = nullptr;
};

// Output buffer: everything written is held until a flush or a full buffer, then handed to the
// kernel with as few write(2) calls as it accepts, never sending a byte twice.
class FdOutputBuffer : public std::streambuf {
public:
  // What a buffer for standard output holds: a listing line of the largest IDs fits many times.
  static constexpr std::size_t kCapacity = std::size_t{64} << 10;

  // Buffers output for fd in the capacity bytes at storage (at least 1), which must outlive it,
  // writing it through calls and telling onFailure, when given, of the failure.
  FdOutputBuffer(int fd, char* storage, std::size_t capacity,
                 const SystemCalls& calls = SystemCalls::real(), FailureHandler onFailure = {});
  FdOutputBuffer(const FdOutputBuffer&) = delete;
  FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;

  // True once a write or a wait for the descriptor has failed; from then on every flush fails and
  // every entry (sputn, sputc, a stream's put and <<, putAndFlush) refuses its bytes, so what
  // reached the descriptor is always a whole prefix of what was written.
  bool failed() const { return error_ != 0; }
  // The errno of the call that failed first, or 0 while none has: EIO for a write that took
  // nothing.
  int error() const { return error_; }

  // Writes data after whatever is pending and flushes both, as sputn then pubsync would, but
  // straight from data when nothing is pending; false once output has failed. Every line the
  // program ends comes here, so the call that the kernel takes whole is made inline.
  bool putAndFlush(const char* data, std::size_t size) {
    if (pptr() != pbase() || failed()) {
      return putPendingAndFlush(data, size);
    }
    const ssize_t written = calls_.write(fd_, data, size);
    return written == static_cast<ssize_t>(size) || finishWrite(data, size, written);
  }

protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

private:
  // Hands size bytes at data to the kernel; false, with the buffer marked failed, when it refuses.
  bool writeAll(const char* data, std::size_t size);
  // Goes on with writeAll after its first write returned written, until the kernel has taken
  // every byte or refused for good.
  bool finishWrite(const char* data, std::size_t size, ssize_t written);
  // putAndFlush when something is pending, or output has failed.
  bool putPendingAndFlush(const char* data, std::size_t size);
  // Marks output failed for good with error as the reason (EIO when it is 0), and tells the
  // handler; returns false.
  bool fail(int error);
  // Writes and empties the pending bytes; false when writeAll is.
  bool writePending();

  int fd_;
  char* buffer_;
  std::size_t capacity_;
  SystemCalls calls_;
  FailureHandler onFailure_;
  int error_ = 0; // non-zero once output has failed
};

// Input buffer: each read asks for the whole capacity and takes whatever the descriptor has, so
// that a terminal still delivers one line at a time. End of input and failures both end the
// stream; failed() tells them apart.
//
// A message socket (SOCK_SEQPACKET or SOCK_DGRAM, as a socket activator may hand over) is read a
// record at a time, and the kernel would drop, without a word, whatever part of a record the read
// has no room for: a record longer than the capacity is therefore a failed read, EMSGSIZE, and
// none of it is taken. An empty record carries nothing and is passed over; the end of input is a
// read of nothing once the peer has shut down its side and no byte is left queued.
class FdInputBuffer : public std::streambuf {
public:
  // What a buffer for standard input holds, as much as one for standard output: a pipe's worth
  // and more in one read.
  static constexpr std::size_t kCapacity = FdOutputBuffer::kCapacity;

  // Buffers input from fd in the capacity bytes at storage (at least 1), which must outlive it,
  // reading it through calls and telling onFailure, when given, of a failure.
  FdInputBuffer(int fd, char* storage, std::size_t capacity,
                const SystemCalls& calls = SystemCalls::real(), FailureHandler onFailure = {});
  FdInputBuffer(const FdInputBuffer&) = delete;
  FdInputBuffer& operator=(const FdInputBuffer&) = delete;

  // True once a read or a wait for the descriptor has failed with an error; the buffer then reads
  // no more and reports end of input to the stream.
  bool failed() const { return error_ != 0; }
  // The errno of the call that failed, or 0 while none has.
  int error() const { return error_; }

protected:
  int_type underflow() override;

private:
  // After a read of nothing from a message socket: whether that was the end of input, and not an
  // empty record. False, with errno set, when asking fails.
  bool messagesEnded(bool* ended);
  // Marks reading failed for good with error as the reason (EIO when it is 0), and tells the
  // handler.
  void fail(int error);

  int fd_;
  char* buffer_;
  std::size_t capacity_;
  SystemCalls calls_;
  FailureHandler onFailure_;
  bool messages_; // fd is a message socket, asked once, as the buffer is made
  int error_ = 0; // non-zero once reading has failed
};

#endif
