// SPDX-License-Identifier: MIT
#ifndef QUORVANE_GRAPH_H
#define QUORVANE_GRAPH_H

// One entry of a vertex's adjacency list.
class Node {
public:
  explicit Node(int _id) noexcept;

  int id;
  Node* next;
};

// An undirected simple graph over a fixed number of vertices, numbered from 0. Each vertex keeps
// its neighbours in a singly linked list, in the order the edges were added.
//
// A refused request leaves every list unchanged and is reported on standard output: one line for
// a pair out of range or a self-loop, and one line for each direction that already exists. A
// duplicate pair through addEdge therefore gives two lines, and still counts in edgeCount().
//
// When memory for a list entry runs out, addEdge, addAdj and copying write one line and end the
// process with status 1, rather than keep a graph that no longer matches what was accepted.
//
// The lists are the data. Beside each non-empty list the graph keeps that vertex's listing line
// ("3: 0, 7, " and its line end) so that printAdj writes it as it stands instead of walking the
// list. The line is derived from the list and cannot diverge from it: it is made and extended
// only where an entry is appended (addAdj and copying share that one step), both allocations
// are made before either is changed, and entries are never removed or reordered.
class Graph {
public:
  // Builds N vertices with empty lists. A negative N, or arrays that cannot be allocated, leave
  // the graph with 0 vertices, which reportRefusal() then explains. The arrays are zeroed lazily
  // by the kernel, so a huge count costs memory only as it is used, and the destructor visits
  // only the vertices with entries, so it costs no time either.
  explicit Graph(int N);
  // Builds N vertices, then adds the pairCount pairs stored in pairs[0..2*pairCount) via addEdge.
  // Nothing in the graph throws; noexcept says so, and spares the constructor the cleanup it
  // would otherwise carry for an exception thrown after the graph was built.
  Graph(int N, int pairCount, const int* pairs) noexcept;
  // Copies are deep: no list entry is ever shared between two graphs. A copy that cannot get its
  // memory ends the process, as described above.
  Graph(const Graph& other);
  Graph& operator=(const Graph& other);
  ~Graph();

  // Adds the undirected edge {va, vb}, or writes one diagnostic line when either ID is out of
  // range or the pair is a self-loop.
  void addEdge(int va, int vb);
  // Appends vb to the list of va, or writes one diagnostic line when the pair is out of range, a
  // self-loop or already present.
  void addAdj(int va, int vb);
  // Writes the heading and one line per vertex listing its neighbours in insertion order.
  void printAdj() const;

  int vertexCount() const;
  // Number of pairs addEdge accepted, duplicates included; saturates instead of overflowing.
  int edgeCount() const;
  // Head of v's list, or null when the list is empty or v is not a vertex.
  const Node* getAdjVertices(int v) const;
  // Length of v's list, or 0 when v is not a vertex.
  int degree(int v) const;

  // When the graph has none of the vertices it was built for, writes the line that says why, one
  // for a negative count and another for a count whose per-vertex arrays could not be
  // allocated, and returns true; otherwise writes nothing and returns false.
  bool reportRefusal() const;

private:
  struct KeptLine;

  // Appends vb to the list of va after *tail, its last link, and "vb, " to va's kept line; false,
  // with nothing changed, when memory for either runs out.
  bool appendEntry(Node** tail, int va, int vb);

  Node** adj;
  KeptLine** lines;      // per vertex: its listing line, or null while its list is empty
  int newestWithEntries; // the vertex whose line was made last, heading their chain; or -1
  int askedFor;          // the N it was built for, which p_vertexCount is unless it was refused
  int p_edgeCount;
  int p_vertexCount;
};

#endif
