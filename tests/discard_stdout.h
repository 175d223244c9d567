#ifndef QUORVANE_TESTS_DISCARD_STDOUT_H
#define QUORVANE_TESTS_DISCARD_STDOUT_H

#include <iostream>
#include <streambuf>

// A stream buffer that accepts everything and keeps nothing, so that writes succeed as they do
// on a terminal. (A null buffer would instead make every write fail.)
class DiscardBuffer : public std::streambuf {
protected:
  int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Points std::cout at a DiscardBuffer while alive.
class DiscardStdout {
public:
  DiscardStdout() : saved_(std::cout.rdbuf(&discard_)) {}
  ~DiscardStdout() { std::cout.rdbuf(saved_); }
  DiscardStdout(const DiscardStdout&) = delete;
  DiscardStdout& operator=(const DiscardStdout&) = delete;

private:
  DiscardBuffer discard_;
  std::streambuf* saved_;
};

#endif
