// Who the controller talks to: the port each sender address wants its answers on ("/osc/fport")
// and the listeners that receive every change ("/osc/add/UDP", "/osc/del/UDP"). Both lists are
// bounded, since any datagram can ask to be added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pxsim {

struct TPeer {
    uint32_t Address = 0; // IPv4, host byte order
    uint16_t Port = 0;
    bool operator==(const TPeer&) const = default;
};

std::string ToText(const TPeer& p); // "127.0.0.1:8000"

class TSessions {
public:
    static constexpr size_t DefaultMaxListeners = 16;
    static constexpr size_t DefaultMaxAnswerPorts = 64;

    explicit TSessions(size_t maxListeners = DefaultMaxListeners,
                       size_t maxAnswerPorts = DefaultMaxAnswerPorts)
        : FMaxListeners(maxListeners), FMaxAnswerPorts(maxAnswerPorts) {}

    // Port 0 forgets the address's answer port. When the table is full the oldest entry goes: a
    // forgotten port only means answers go back to the source port.
    void SetAnswerPort(uint32_t address, uint16_t port);
    void ForgetAnswerPorts() { FAnswerPorts.clear(); }
    // Where an answer to a request from source goes.
    TPeer AnswerTo(const TPeer& source) const;

    enum class TAdd { Added, Known, Full };
    TAdd AddListener(const TPeer& p);
    bool RemoveListener(const TPeer& p);
    const std::vector<TPeer>& Listeners() const { return FListeners; }

private:
    size_t FMaxListeners;
    size_t FMaxAnswerPorts;
    std::vector<TPeer> FListeners;
    std::vector<std::pair<uint32_t, uint16_t>> FAnswerPorts; // oldest first
};

} // namespace pxsim
