// A progress manager for tests: it keeps the tickets as the progress window would (nested,
// released from an index on) and records every call, and the test can close it as a user would.
#pragma once

#include <string>
#include <vector>

#include "uiseams/Intf.Progress.h"

namespace testsupport {

// Keeps one entry per open ticket, where a ticket's number is its index in Tickets, so a ticket
// taken later is nested in every ticket before it; each call is also written to Calls as text.
class TRecordingProgress : public foundation::TIaAObject, public virtual ui::IProgressManager {
public:
    struct TTicket {
        int32_t Steps = 0;
        int32_t Position = 0;
        std::string Title;
        ui::TCanInterruptEvent OnCanInterrupt;
        ui::TInterruptEvent OnInterrupt;
    };

    foundation::HRESULT QueryOwnInterface(const foundation::TGUID& IID, void** Obj) override {
        if (foundation::OfferInterface<ui::IProgressManager>(this, IID, Obj)) return foundation::S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }

    int32_t getTicket(int32_t ANumSteps, const std::string& ATitle) override {
        Calls.push_back("getTicket(" + std::to_string(ANumSteps) + ",locked," + ATitle + ")");
        // A locked ticket gets a can-interrupt handler that always answers false, so Close refuses
        // as long as the ticket is held.
        return Add(
            ANumSteps, ATitle, [](bool& CanInterrupt) { CanInterrupt = false; }, nullptr);
    }
    int32_t getTicket(int32_t ANumSteps, ui::TInterruptEvent AOnInterrupt,
                      const std::string& ATitle) override {
        Calls.push_back("getTicket(" + std::to_string(ANumSteps) + ",interruptible," + ATitle + ")");
        // With no can-interrupt handler, Close counts this ticket as allowing the window to close.
        return Add(ANumSteps, ATitle, nullptr, std::move(AOnInterrupt));
    }
    int32_t getTicket(int32_t ANumSteps, ui::TCanInterruptEvent AOnCanInterrupt, const std::string& ATitle,
                      ui::TInterruptEvent AOnInterrupt) override {
        Calls.push_back("getTicket(" + std::to_string(ANumSteps) + ",asks," + ATitle + ")");
        return Add(ANumSteps, ATitle, std::move(AOnCanInterrupt), std::move(AOnInterrupt));
    }
    void incTicket(int32_t AIncTicket, int32_t ANumStepsToIncrease) override {
        Calls.push_back("incTicket(" + std::to_string(AIncTicket) + "," +
                        std::to_string(ANumStepsToIncrease) + ")");
        // Calls on a ticket that is gone or was never handed out are still recorded in Calls but
        // change nothing.
        if (!Live(AIncTicket)) return;
        auto& t = Tickets[size_t(AIncTicket)];
        t.Position += ANumStepsToIncrease;
        // A finished ticket is dropped together with every ticket nested in it: with tickets 0, 1
        // and 2 open, ticket 1 reaching its Steps leaves only ticket 0.
        if (t.Position >= t.Steps) Tickets.resize(size_t(AIncTicket));
    }
    void setTicket(int32_t ATicket, int32_t APosition) override {
        Calls.push_back("setTicket(" + std::to_string(ATicket) + "," + std::to_string(APosition) + ")");
        if (Live(ATicket)) Tickets[size_t(ATicket)].Position = APosition;
    }
    void releaseTicket(int32_t ATicket) override {
        Calls.push_back("releaseTicket(" + std::to_string(ATicket) + ")");
        // Dropping from the index on also releases the tickets nested inside this one.
        if (Live(ATicket)) Tickets.resize(size_t(ATicket));
    }
    void releaseAndIncTicket(int32_t ATicket, int32_t ANumStepsToIncrease) override {
        Calls.push_back("releaseAndIncTicket(" + std::to_string(ATicket) + "," +
                        std::to_string(ANumStepsToIncrease) + ")");
        if (!Live(ATicket)) return;
        Tickets.resize(size_t(ATicket));
        // The outer ticket advances after the inner one is gone, and it can finish and be dropped
        // in turn.
        if (ATicket > 0) incTicket(ATicket - 1, ANumStepsToIncrease);
    }

    // The user closes the window: true when it closed (every ticket allowed it).
    bool Close() {
        // Asks from the innermost ticket outward, and a single refusal returns before any
        // OnInterrupt runs.
        for (size_t i = Tickets.size(); i-- > 0;) {
            bool can = true;
            if (Tickets[i].OnCanInterrupt) Tickets[i].OnCanInterrupt(can);
            if (!can) return false;
        }
        // Works on a copy so that a handler which releases tickets cannot resize the vector while
        // the loop runs over it.
        auto tickets = Tickets;
        for (size_t i = tickets.size(); i-- > 0;)
            if (tickets[i].OnInterrupt) tickets[i].OnInterrupt();
        Tickets.clear();
        return true;
    }

    std::vector<std::string> Calls;
    std::vector<TTicket> Tickets;

private:
    bool Live(int32_t T) const { return T >= 0 && size_t(T) < Tickets.size(); }
    int32_t Add(int32_t Steps, const std::string& Title, ui::TCanInterruptEvent Can,
                ui::TInterruptEvent Interrupt) {
        // A request for zero steps gets -1, which Live rejects, so later calls with it are only
        // recorded.
        if (Steps == 0) return -1;
        Tickets.push_back({Steps, 0, Title, std::move(Can), std::move(Interrupt)});
        return int32_t(Tickets.size() - 1);
    }
};

} // namespace testsupport
