// Helpers of the socket-address, address-preference and socket tests: addresses from text,
// address-info lists built by hand, Windows sockets started once per program.
#ifndef QZ_TESTS_SOCK_TESTUTIL_H
#define QZ_TESTS_SOCK_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/net/sockaddr.h"

namespace socktest
{

#if defined(_WIN32)
struct WinsockEnv : ::testing::Environment {
    void SetUp() override
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    void TearDown() override { WSACleanup(); }
};
inline const auto *winsockEnv = ::testing::AddGlobalTestEnvironment(new WinsockEnv);
#endif

// A socket address from numeric text and a port in host order.
inline qzSockAddr addr(const char *text, unsigned short port = 0)
{
    qzSockAddr a;
    memset(&a, 0, sizeof a);
    auto *v4 = reinterpret_cast<struct sockaddr_in *>(&a);
    auto *v6 = reinterpret_cast<struct sockaddr_in6 *>(&a);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
    } else {
        ADD_FAILURE() << "not numeric: " << text;
    }
    return a;
}

inline struct sockaddr *sa(qzSockAddr &a)
{
    return reinterpret_cast<struct sockaddr *>(&a);
}

// The numeric text of an address without port.
inline std::string text(const struct sockaddr *a)
{
    char buf[64] = "";
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in *>(a)->sin_addr, buf,
                  sizeof buf);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const struct sockaddr_in6 *>(a)->sin6_addr, buf,
                  sizeof buf);
    return buf;
}

// An address-info list built by hand from numeric texts; the first node carries the name.
inline struct addrinfo *makeList(const std::vector<const char *> &texts,
                                 const char *canon = "hosta")
{
    struct addrinfo *head = nullptr;
    struct addrinfo **tail = &head;
    for (const char *t : texts) {
        auto *node = static_cast<struct addrinfo *>(calloc(1, sizeof(struct addrinfo)));
        auto *a = static_cast<qzSockAddr *>(calloc(1, sizeof(qzSockAddr)));
        *a = addr(t);
        node->ai_family = a->ss_family;
        node->ai_socktype = SOCK_STREAM;
        node->ai_addr = reinterpret_cast<struct sockaddr *>(a);
        node->ai_addrlen = static_cast<decltype(node->ai_addrlen)>(sockaddr_len(node->ai_addr));
        if (head == nullptr && canon != nullptr)
            node->ai_canonname = strdup(canon);
        *tail = node;
        tail = &node->ai_next;
    }
    return head;
}

inline void freeList(struct addrinfo *list)
{
    while (list != nullptr) {
        struct addrinfo *next = list->ai_next;
        free(list->ai_canonname);
        free(list->ai_addr);
        free(list);
        list = next;
    }
}

// The addresses of a list in order.
inline std::vector<std::string> texts(const struct addrinfo *list)
{
    std::vector<std::string> out;
    for (; list != nullptr; list = list->ai_next)
        out.push_back(text(list->ai_addr));
    return out;
}

} // namespace socktest

#endif
