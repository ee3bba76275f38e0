#pragma once

// The engine runs the page in processes of its own (the web and network processes), children of
// this one. They do not end when the page and the engine's objects are gone, only once this
// process has ended (a second or two after). So at the end this process ends them, and ends
// after them: when it has ended, nothing of it is left.
namespace childprocesses
{
// From now on, processes whose parent was one of ours and ended become this process's
// children, so they are ended too.
void adoptOrphans();

// Asks every child process to terminate and waits until all have ended; those that do not
// within a grace are killed. Ended children are not reaped: the toolkit may be watching them,
// and the system takes them once this process ends.
void endChildren();
} // namespace childprocesses
