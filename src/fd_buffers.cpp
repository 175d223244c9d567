// SPDX-License-Identifier: MIT
#include "fd_buffers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits until fd is ready for events; false when poll itself fails.
bool waitUntilReady(const SystemCalls& calls, int fd, short events) {
  pollfd watched{fd, events, 0};
  for (;;) {
    if (calls.poll(&watched, 1, -1) >= 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

// POSIX lets EWOULDBLOCK be a number of its own, as on some systems it is; on Linux it is EAGAIN.
bool wouldBlock(int error) {
#if EWOULDBLOCK == EAGAIN
  return error == EAGAIN;
#else
  return error == EAGAIN || error == EWOULDBLOCK;
#endif
}

int realIoctl(int fd, unsigned long request, int* value) { return ::ioctl(fd, request, value); }

// Whether fd is a socket that keeps the bounds of its records. Anything else, a socket of another
// type or no socket at all, is read as a stream of bytes.
bool isMessageSocket(const SystemCalls& calls, int fd) {
  int type = 0;
  unsigned int size = sizeof type;
  return calls.getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 &&
         (type == SOCK_SEQPACKET || type == SOCK_DGRAM);
}

} // namespace

const SystemCalls& SystemCalls::real() {
  static constexpr SystemCalls kReal{::write, ::read, ::poll, ::getsockopt, ::recv, realIoctl};
  return kReal;
}

FdOutputBuffer::FdOutputBuffer(int fd, char* storage, std::size_t capacity,
                               const SystemCalls& calls, FailureHandler onFailure)
    : fd_(fd), buffer_(storage), capacity_(capacity), calls_(calls), onFailure_(onFailure) {
  setp(buffer_, buffer_ + capacity_);
}

bool FdOutputBuffer::fail(int error) {
  error_ = error != 0 ? error : EIO;
  // No room from now on, so that sputc and put() ask overflow, which refuses, rather than take
  // bytes that can never be written.
  setp(buffer_, buffer_);
  if (onFailure_.call != nullptr) {
    onFailure_.call(onFailure_.context, error_);
  }
  return false;
}

bool FdOutputBuffer::writeAll(const char* data, std::size_t size) {
  if (size == 0 || failed()) {
    return !failed();
  }
  return finishWrite(data, size, calls_.write(fd_, data, size));
}

bool FdOutputBuffer::finishWrite(const char* data, std::size_t size, ssize_t written) {
  for (;;) {
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      // Interrupted before it took anything: simply again.
    } else if (written < 0 && wouldBlock(errno)) {
      if (!waitUntilReady(calls_, fd_, POLLOUT)) {
        return fail(errno);
      }
    } else {
      // An error, or a write that took nothing and would only be repeated forever.
      return fail(written < 0 ? errno : EIO);
    }
    if (size == 0) {
      return true;
    }
    written = calls_.write(fd_, data, size);
  }
}

bool FdOutputBuffer::writePending() {
  const bool written = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_, written ? buffer_ + capacity_ : buffer_);
  return written;
}

bool FdOutputBuffer::putPendingAndFlush(const char* data, std::size_t size) {
  if (pptr() == pbase()) {
    return writeAll(data, size);
  }
  const auto count = static_cast<std::streamsize>(size);
  return xsputn(data, count) == count && writePending();
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type ch) {
  if (!writePending()) {
    return traits_type::eof();
  }
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

std::streamsize FdOutputBuffer::xsputn(const char* data, std::streamsize size) {
  if (failed()) {
    return 0;
  }
  std::streamsize taken = 0;
  while (taken < size) {
    if (pptr() == epptr() && !writePending()) {
      break;
    }
    const auto room = static_cast<std::streamsize>(epptr() - pptr());
    const std::streamsize chunk = std::min(room, size - taken);
    std::memcpy(pptr(), data + taken, static_cast<std::size_t>(chunk));
    pbump(static_cast<int>(chunk));
    taken += chunk;
  }
  return taken;
}

int FdOutputBuffer::sync() { return writePending() ? 0 : -1; }

FdInputBuffer::FdInputBuffer(int fd, char* storage, std::size_t capacity, const SystemCalls& calls,
                             FailureHandler onFailure)
    : fd_(fd), buffer_(storage), capacity_(capacity), calls_(calls), onFailure_(onFailure),
      messages_(isMessageSocket(calls, fd)) {
  setg(buffer_, buffer_, buffer_);
}

void FdInputBuffer::fail(int error) {
  error_ = error != 0 ? error : EIO;
  if (onFailure_.call != nullptr) {
    onFailure_.call(onFailure_.context, error_);
  }
}

bool FdInputBuffer::messagesEnded(bool* ended) {
  // A shutdown is for good, so a peer that had not shut down when this is asked had not when the
  // read found nothing either: that was an empty record. One that has can send nothing more, so
  // the bytes still queued are all there will be.
  pollfd watched{fd_, POLLRDHUP, 0};
  if (calls_.poll(&watched, 1, 0) < 0) {
    return false;
  }
  const bool shutDown = (watched.revents & (POLLRDHUP | POLLHUP)) != 0;
  int queued = 0;
  if (shutDown && calls_.ioctl(fd_, FIONREAD, &queued) < 0) {
    return false;
  }
  *ended = shutDown && queued == 0;
  return true;
}

FdInputBuffer::int_type FdInputBuffer::underflow() {
  while (gptr() == egptr() && !failed()) {
    // MSG_TRUNC makes recv return a record's whole length, however much of it fitted.
    const ssize_t got = messages_ ? calls_.recv(fd_, buffer_, capacity_, MSG_TRUNC)
                                  : calls_.read(fd_, buffer_, capacity_);
    if (got > static_cast<ssize_t>(capacity_)) {
      fail(EMSGSIZE);
    } else if (got > 0) {
      setg(buffer_, buffer_, buffer_ + got);
    } else if (got == 0) {
      bool ended = true;
      if (messages_ && !messagesEnded(&ended)) {
        fail(errno);
      } else if (ended) {
        return traits_type::eof();
      }
    } else if (errno == EINTR) {
      continue;
    } else if (!wouldBlock(errno) || !waitUntilReady(calls_, fd_, POLLIN)) {
      // A read error, or a failed wait for data: errno says which.
      fail(errno);
    }
  }
  if (gptr() == egptr()) {
    return traits_type::eof();
  }
  return traits_type::to_int_type(*gptr());
}
