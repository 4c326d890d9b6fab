/*
 * Supplies POSIX UDP sockets, the local IPv4 address list and IPv4 name resolution, and
 * InstallPosixUdp puts them into the platform seam. A socket keeps its options in fields, so they
 * can be set before Bind and are applied to each new descriptor. Bind starts a listener thread
 * that polls the socket and an eventfd, copies each datagram and hands it to a THandOver. The
 * THandOver's callback runs OnReceive and settles a byte count shared with the listener. Close
 * must wake and join that thread before the descriptors are closed.
 */
#include "platform/posix/PosixUdp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "foundation/Exceptions.h"
#include "foundation/IPv4.h"
#include "platform/HandOver.h"

namespace platform::posix {

using foundation::EOSError;

namespace {

// A listener that keeps posting while the main thread is busy must not grow the queue without
// bound: past this many undelivered datagrams, or this many of their bytes, the newest are
// dropped, as a full socket buffer would.
constexpr size_t MaxPending = 4096;
// 4 << 20 is 4194304 bytes; a 1500-byte datagram arriving with 4193000 bytes pending would make
// 4194500 and is dropped.
constexpr int64_t MaxPendingBytes = 4 << 20;

// Throws on text ParseIPv4 rejects; port and address are stored in network byte order, and port 0
// is passed by callers that only need the address.
sockaddr_in ParseAddress(const std::string& Address, uint16_t Port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(Port);
    const auto address = foundation::ParseIPv4(Address);
    if (!address) throw foundation::Exception("Invalid IPv4 address \"" + Address + "\"");
    sa.sin_addr.s_addr = htonl(*address);
    return sa;
}

std::string AddressText(const in_addr& a) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

class TPosixUdpSocket : public IUdpSocket {
public:
    ~TPosixUdpSocket() override { Close(); }

    void Bind(const std::string& Address, uint16_t Port) override {
        // Binding again replaces the old descriptor and listener rather than keeping both.
        if (FFd >= 0) Close();
        const sockaddr_in sa = ParseAddress(Address, Port);
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw EOSError("socket", errno);
        // Options set while closed live only in fields; here they reach the new descriptor before
        // bind.
        int on = FBroadcast ? 1 : 0;
        int reuse = FReuse ? 1 : 0;
        if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) < 0) {
            const int err = errno;
            ::close(fd);
            throw EOSError("setsockopt", err);
        }
#ifdef IP_MULTICAST_ALL
        // Linux's default gives a socket bound to 0.0.0.0 every group any socket of the machine
        // joined: a socket hears only its own groups.
        int all = 0;
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof all);
#endif
        // Closing on any throw keeps a failed Bind from holding the descriptor, and the object
        // stays closed.
        try {
            ApplyMulticastOptions(fd);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) {
            const int err = errno;
            ::close(fd);
            throw EOSError("bind " + Address + ":" + std::to_string(Port), err);
        }
        // With Port 0 the system picks the port; getsockname reads back the one LocalPort reports.
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
        int wake = ::eventfd(0, EFD_CLOEXEC);
        if (wake < 0) {
            const int err = errno;
            ::close(fd);
            throw EOSError("eventfd", err);
        }
        FFd = fd;
        FWake = wake;
        FPort = ntohs(bound.sin_port);
        // Shared by the listener, which adds each queued datagram's size, and the callback, which
        // subtracts it on delivery, so the count is the bytes still waiting.
        auto pendingBytes = std::make_shared<std::atomic<int64_t>>(0);
        FHandOver =
            std::make_unique<THandOver<TUdpDatagram>>(MaxPending, [this, pendingBytes](TUdpDatagram& d) {
                *pendingBytes -= int64_t(d.Data.size());
                if (OnReceive) OnReceive(d);
            });
        // The thread gets the descriptors, a sender and the counter, not this, so it touches no
        // member the main thread changes.
        FListener = std::thread(&TPosixUdpSocket::Listen, FFd, FWake, FHandOver->Sender(), pendingBytes);
    }

    void Close() override {
        if (FFd < 0) return;
        FHandOver.reset(); // what the listener handed over and nobody took yet goes with it
        const uint64_t one = 1;
        // The eventfd write makes the listener's poll return; join waits for it, so the
        // descriptors are closed only once no thread uses them.
        [[maybe_unused]] ssize_t n = ::write(FWake, &one, sizeof one);
        FListener.join();
        ::close(FFd);
        ::close(FWake);
        FFd = FWake = -1;
        FPort = 0;
    }

    bool IsOpen() const override {
        return FFd >= 0;
    }
    uint16_t LocalPort() const override {
        return FPort;
    }

    void SetBroadcast(bool Value) override {
        FBroadcast = Value;
        // While closed the value waits for the next Bind.
        if (FFd < 0) return;
        int on = Value ? 1 : 0;
        if (::setsockopt(FFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0)
            throw EOSError("setsockopt", errno);
    }

    void SendTo(const std::string& Address, uint16_t Port, const uint8_t* Data, size_t Size) override {
        // Parsing comes first, so a bad address is reported the same way whether the socket is
        // open or not.
        const sockaddr_in sa = ParseAddress(Address, Port);
        if (FFd < 0) throw foundation::Exception("Socket is not open");
        if (::sendto(FFd, Data, Size, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0)
            throw EOSError("sendto " + Address + ":" + std::to_string(Port), errno);
    }

    void SetReuseAddress(bool Value) override {
        FReuse = Value;
    }

    void SetMulticastInterface(const std::string& LocalAddress) override {
        // Only checks the text; an empty address means INADDR_ANY, letting the system choose the
        // interface.
        if (!LocalAddress.empty()) ParseAddress(LocalAddress, 0);
        FMulticastIf = LocalAddress;
        // The flag tells a deliberate empty choice from never set, which leaves the system default
        // untouched.
        FMulticastIfSet = true;
        if (FFd >= 0) ApplyMulticastOptions(FFd);
    }

    void SetMulticastTTL(int Value) override {
        FTTL = Value;
        if (FFd >= 0) ApplyMulticastOptions(FFd);
    }

    void SetMulticastLoop(bool Value) override {
        FLoop = Value ? 1 : 0;
        if (FFd >= 0) ApplyMulticastOptions(FFd);
    }

    void JoinGroup(const std::string& Group, const std::string& LocalAddress) override {
        Membership(IP_ADD_MEMBERSHIP, "join", Group, LocalAddress);
    }

    void LeaveGroup(const std::string& Group, const std::string& LocalAddress) override {
        Membership(IP_DROP_MEMBERSHIP, "leave", Group, LocalAddress);
    }

private:
    void ApplyMulticastOptions(int Fd) {
        if (FMulticastIfSet) {
            in_addr a{};
            a.s_addr = htonl(INADDR_ANY);
            if (!FMulticastIf.empty()) a = ParseAddress(FMulticastIf, 0).sin_addr;
            if (::setsockopt(Fd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) < 0)
                throw EOSError("setsockopt IP_MULTICAST_IF " + FMulticastIf, errno);
        }
        if (FTTL >= 0) {
            const int ttl = FTTL;
            if (::setsockopt(Fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) < 0)
                throw EOSError("setsockopt IP_MULTICAST_TTL", errno);
        }
        if (FLoop >= 0) {
            // IP_MULTICAST_LOOP is given a single byte here, unlike the int used for the TTL.
            const unsigned char loop = static_cast<unsigned char>(FLoop);
            if (::setsockopt(Fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) < 0)
                throw EOSError("setsockopt IP_MULTICAST_LOOP", errno);
        }
    }

    void Membership(int Option, const char* What, const std::string& Group, const std::string& LocalAddress) {
        ip_mreqn req{};
        req.imr_multiaddr = ParseAddress(Group, 0).sin_addr;
        // imr_ifindex stays 0, so the interface is picked by this address; an empty one means any
        // interface.
        req.imr_address = ParseAddress(LocalAddress.empty() ? "0.0.0.0" : LocalAddress, 0).sin_addr;
        if (FFd < 0) throw foundation::Exception("Socket is not open");
        if (::setsockopt(FFd, IPPROTO_IP, Option, &req, sizeof req) < 0)
            throw EOSError(std::string(What) + " " + Group + " on " + LocalAddress, errno);
    }

    // The listener thread.
    static void Listen(int Fd, int Wake, THandOver<TUdpDatagram>::TSender To,
                       std::shared_ptr<std::atomic<int64_t>> PendingBytes) {
        // 65536 bytes hold any UDP payload, so recvfrom never truncates a datagram.
        std::vector<uint8_t> buf(65536);
        pollfd fds[2] = {{Fd, POLLIN, 0}, {Wake, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // A wake ends the thread even with datagrams still waiting on the socket.
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(Fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue; // a transient error (an ICMP report, an interrupted call)
            // Checked before copying, so an over-limit datagram costs no allocation.
            if (PendingBytes->load() + n > MaxPendingBytes) continue;
            TUdpDatagram d;
            d.FromAddress = AddressText(from.sin_addr);
            d.FromPort = ntohs(from.sin_port);
            d.Data.assign(buf.begin(), buf.begin() + n);
            *PendingBytes += n;
            // Refused while the main thread is behind: dropped, as by a full buffer.
            if (!To.Put(std::move(d))) *PendingBytes -= n;
        }
    }

    int FFd = -1;
    int FWake = -1;
    uint16_t FPort = 0;
    bool FBroadcast = false;
    bool FReuse = false;
    bool FMulticastIfSet = false;
    std::string FMulticastIf;
    int FTTL = -1;                                      // -1: the system's default
    int FLoop = -1;                                     // -1: the system's default
    std::unique_ptr<THandOver<TUdpDatagram>> FHandOver; // while open
    std::thread FListener;
};

std::unique_ptr<IUdpSocket> NewPosixUdpSocket() {
    return std::make_unique<TPosixUdpSocket>();
}

std::vector<std::string> PosixLocalIPv4Addresses() {
    std::vector<std::string> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) < 0) throw EOSError("getifaddrs", errno);
    // Loopback addresses are kept; every interface that is up and has an IPv4 address counts.
    for (ifaddrs* i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP))
            result.push_back(AddressText(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr));
    ::freeifaddrs(list);
    return result;
}

std::string PosixResolveIPv4(const std::string& Host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(Host.c_str(), nullptr, &hints, &list);
    if (rc != 0 || !list)
        throw foundation::Exception("Cannot resolve \"" + Host + "\": " + ::gai_strerror(rc));
    // Only the first address getaddrinfo returns is used.
    const std::string result = AddressText(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr);
    ::freeaddrinfo(list);
    return result;
}

} // namespace

void InstallPosixUdp() {
    NewUdpSocket = NewPosixUdpSocket;
    LocalIPv4Addresses = PosixLocalIPv4Addresses;
    ResolveIPv4 = PosixResolveIPv4;
}

} // namespace platform::posix
