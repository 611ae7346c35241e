#pragma once

// Result of every pipe operation. The numbers are part of the interface: the
// IPC layer puts them, in decimal, at the end of its error messages. 2 is not used.
enum class PipeStatus : int {
    Success = 0,            // connected; whole message (or its last part) read; all bytes written
    Failure = 1,            // anything not listed below, including a short write
    ServerUnavailable = 3,  // connect: no such pipe, or no instance free within the wait
    OpenFailed = 4,         // connect: opening the pipe or setting its read mode failed
    Disconnected = 5,       // read or write: the other end has gone (broken or not connected)
    MoreData = 6,           // read: the buffer is full and the pipe message continues
    Stopped = 7,            // read, write or accept: the stop event came first
    TimedOut = 8,           // write: its deadline passed before the other end took the message
};

// The status as the number that error messages show.
constexpr int pipeStatusCode(PipeStatus status) {
    return static_cast<int>(status);
}
