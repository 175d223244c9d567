// SPDX-License-Identifier: MIT
// The fastest honest way to produce Quorvane's output for clean input: the same linked lists
// and the same bytes, every number formatted on every pass, but no stream at all. Each line end
// and each prompt is one write(2) of a plain buffer. Comparing against it shows what Quorvane
// spends beyond the flushes its dialogue requires.
//
// Input must be whitespace-separated decimal integers (the workloads are); nothing else is
// handled.
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

struct Entry {
  int id;
  Entry* next;
};

// One line's worth of output; the workloads' longest line is well under this.
char pending[1 << 16];
std::size_t pendingSize = 0;

void append(std::string_view text) {
  std::memcpy(pending + pendingSize, text.data(), text.size());
  pendingSize += text.size();
}

void append(long long number) {
  pendingSize = static_cast<std::size_t>(
      std::to_chars(pending + pendingSize, pending + sizeof pending, number).ptr - pending);
}

// Hands everything pending to the kernel in one call, as a flush does.
void writePending() {
  const char* data = pending;
  std::size_t left = pendingSize;
  while (left > 0) {
    const ssize_t put = ::write(STDOUT_FILENO, data, left);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      std::exit(1);
    }
    data += put;
    left -= static_cast<std::size_t>(put);
  }
  pendingSize = 0;
}

void endLine() {
  append("\n");
  writePending();
}

// Reads all of standard input and yields its integers in turn.
class Numbers {
public:
  Numbers() {
    char chunk[65536];
    ssize_t got;
    while ((got = ::read(STDIN_FILENO, chunk, sizeof chunk)) > 0) {
      text_.append(chunk, static_cast<std::size_t>(got));
    }
    at_ = text_.data();
  }
  bool next(int* value) {
    const char* end = text_.data() + text_.size();
    while (at_ < end && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) {
      ++at_;
    }
    const auto result = std::from_chars(at_, end, *value);
    if (result.ec != std::errc()) {
      return false;
    }
    at_ = result.ptr;
    return true;
  }

private:
  std::string text_;
  const char* at_;
};

} // namespace

int main() {
  Numbers input;
  append("Quorvane \n How many nodes do you want in your graph(ex: 10)? ");
  writePending();
  int n = 5;
  input.next(&n);
  const long long highest = static_cast<long long>(n) - 1;
  append("NOTE: All vertex IDs must be from zero to ");
  append(highest);
  append(" (inclusive)");
  endLine();

  std::vector<Entry*> heads(static_cast<std::size_t>(n), nullptr);
  const auto addAdj = [&](int a, int b) {
    Entry** tail = &heads[static_cast<std::size_t>(a)];
    for (; *tail != nullptr; tail = &(*tail)->next) {
      if ((*tail)->id == b) {
        append("addAdj(): duplicate adjacency ");
        append(b);
        append(" already exists for ");
        append(a);
        append(". Ignorning add for ");
        append(b);
        endLine();
        return;
      }
    }
    *tail = new Entry{b, nullptr};
  };

  for (;;) {
    append("\nEnter 2 vertex IDs (an edge pair), each between 0 and ");
    append(highest);
    append(" (separated by a space, then return): ");
    writePending();
    int a = 0;
    int b = 0;
    if (!input.next(&a) || !input.next(&b)) {
      break;
    }
    if (a < 0 || b < 0 || a >= n || b >= n) {
      append("AddEdge: edge ");
      append(a);
      append(", ");
      append(b);
      append("is out of bounds 0, ");
      append(highest);
      append(". Abort.");
      endLine();
    } else if (a == b) {
      append("AddEdge: edge ");
      append(a);
      append(", ");
      append(b);
      append("is a self-referencing loop. Abort.");
      endLine();
    } else {
      addAdj(a, b);
      addAdj(b, a);
    }
    append("\nAdjacencies: All Vertices and their respective adj lists:");
    endLine();
    for (int v = 0; v < n; ++v) {
      append(v);
      append(": ");
      for (const Entry* e = heads[static_cast<std::size_t>(v)]; e != nullptr; e = e->next) {
        append(e->id);
        append(", ");
      }
      endLine();
    }
  }
  endLine();
  return 0;
}
