// The POSIX side's socket types: descriptors, BSD addresses and poll().
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace zorvinka::tether {

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;

}  // namespace zorvinka::tether
