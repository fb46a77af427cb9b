#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace zantir {

// A connection to the port of this machine's loopback address, or -1.
inline int connectTo(int port) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock >= 0 && connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

// Reads one answer's status line and headers, and its body by its length.
inline std::string readAnswer(int sock) {
    std::string answer;
    char c;
    while (answer.find("\r\n\r\n") == std::string::npos && recv(sock, &c, 1, 0) == 1) answer += c;
    const std::size_t at = answer.find("Content-Length: ");
    std::size_t left = at == std::string::npos ? 0 : std::stoul(answer.substr(at + 16));
    for (char buffer[4096]; left > 0;) {
        const ssize_t got = recv(sock, buffer, std::min(left, sizeof buffer), 0);
        if (got <= 0) break;
        left -= static_cast<std::size_t>(got);
    }
    return answer;
}

}  // namespace zantir
