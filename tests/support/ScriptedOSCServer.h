// An OSC transport for device tests: what the device sends is encoded by the real transport base,
// then decoded and recorded with the virtual time it left at; a script run after each sending
// plays the device and answers through platform::Post, as a real transport hands received
// packets to the main thread. It can pose as a UDP transport, and be blocked like any transport.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "platform/Loop.h"
#include "tests/support/FakeMedia.h"

namespace testsupport {

class TScriptedOSCServer : public osc::TOSCServer, public virtual osc::IOSCServer_UDP {
public:
    struct TSent {
        int64_t At = 0;
        bool Bundle = false;
        std::vector<std::string> Texts; // "/osc/flow 1 0 F T", one per method
        std::vector<IPtr<osc::IOSCMethod>> Methods;
        std::string Text() const {
            std::string all;
            for (const auto& t : Texts)
                all += (all.empty() ? "" : " | ") + t;
            return all;
        }
    };

    TScriptedOSCServer() : osc::TOSCServer([]() -> osc::IOSCServerList* { return nullptr; }) {}

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (PoseAsUdp && OfferInterface<osc::IOSCServer_UDP>(this, IID, Obj)) return S_OK;
        return osc::TOSCServer::QueryOwnInterface(IID, Obj);
    }

    // IOSCServer_UDP, as far as a device uses it.
    uint16_t GetFPort() override { return 8000; }
    uint16_t GetLPort() override { return LocalPort; }
    void SetFPort(uint16_t) override {}
    void SetLPort(uint16_t Value) override { LocalPort = Value; }
    std::string GetIPAddr() override { return "127.0.0.2"; }
    void SetIPAddr(const std::string&) override {}
    bool SendForeignPort() override {
        IPtr<osc::IOSCMethod> m = osc::CreateOSCMethod();
        m->FromFootprint({"/osc/fport", "i", "", "", "Port"});
        m->getParameters(0)->SetAsInt(LocalPort);
        return SendMethod(m.get());
    }
    void SetUDP(uint16_t, uint16_t, const std::string&) override {}

    // Hands a packet to the receivers on the next turn of the loop.
    void Reply(const std::vector<IPtr<osc::IOSCMethod>>& AMethods) {
        foundation::TBytes bytes;
        if (AMethods.size() == 1) {
            bytes = AMethods.front()->AsOSCBytes();
        } else {
            std::vector<foundation::TBytes> elements;
            for (const auto& m : AMethods)
                elements.push_back(m->AsOSCBytes());
            bytes = osc::OSCBundleBytes(1, elements);
        }
        IPtr<osc::IOSCServer> hold(this);
        platform::Post([hold, this, bytes] { ReceiveBytes(bytes); });
    }

    // Every sending whose first method has this address.
    std::vector<TSent> SentTo(const std::string& AAddress) const {
        std::vector<TSent> r;
        for (const auto& s : Sent)
            if (!s.Texts.empty() && s.Texts.front().rfind(AAddress, 0) == 0 &&
                (s.Texts.front().size() == AAddress.size() || s.Texts.front()[AAddress.size()] == ' '))
                r.push_back(s);
        return r;
    }

    static std::string Describe(osc::IOSCMethod* M) {
        std::string t = M->GetOSCMethodAddress();
        for (int32_t i = 0; i < M->GetOSCParameterCount(); ++i) {
            auto p = M->getParameters(i);
            switch (p->GetParamType()) {
            case osc::opInteger:
                t += " " + std::to_string(p->GetAsInt());
                break;
            case osc::opFloat:
                t += " " + std::to_string(int(p->GetAsFloat())) + "f";
                break;
            case osc::opTrue:
                t += " T";
                break;
            case osc::opFalse:
                t += " F";
                break;
            case osc::opString:
                t += " '" + p->GetAsString() + "'";
                break;
            case osc::opBlob:
                t += " blob" + std::to_string(p->GetAsBlob().size());
                break;
            default:
                t += " ?";
            }
        }
        return t;
    }

    std::vector<TSent> Sent;
    std::function<void(const TSent&)> Script;
    bool PoseAsUdp = false;
    uint16_t LocalPort = 9123;

protected:
    bool Send(const foundation::TBytes& ABytes) override {
        TSent s;
        s.At = platform::Now();
        s.Bundle = osc::IsOSCBundle(ABytes.data(), ABytes.size());
        osc::OSCDecodePacket(ABytes.data(), ABytes.size(), [&](osc::IOSCMethod* m) {
            s.Texts.push_back(Describe(m));
            s.Methods.emplace_back(m);
        });
        Sent.push_back(s);
        if (Script) Script(Sent.back());
        return true;
    }
};

// A media interface that reaches the device through the transport given (a scripted one, or a
// real UDP transport for the tests with peers).
class TScriptedMediaIntf : public TFakeMediaIntf {
public:
    TScriptedMediaIntf(IDevice* AOwner, const std::string& AMediaName, IPtr<osc::IOSCServer> AServer)
        : TFakeMediaIntf(AOwner, AMediaName), FScripted(std::move(AServer)) {}
    IPtr<osc::IOSCServer> GetOSCServer() override { return FScripted; }

private:
    IPtr<osc::IOSCServer> FScripted;
};

} // namespace testsupport
