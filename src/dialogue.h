// SPDX-License-Identifier: MIT
#ifndef QUORVANE_DIALOGUE_H
#define QUORVANE_DIALOGUE_H

// The whole dialogue on std::cin and std::cout: the banner, the vertex count, then pairs until
// input ends, each added to the one graph and followed by its listing. Returns the exit status:
// 0 once input has ended, 1 when the count gives no graph (the line that says why is written).
// It never reads again once a read has found the end of input.
int runDialogue();

#endif
