#pragma once
// The protocol actions against the complete simulated BMS on the loopback transport, in
// virtual time, with guard words of the test's own.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/deployment_settings.h"
#include "sim_standard_handlers.h"
#include "support/sim_fixture.h"

class ActionFixture : public SimFixture {
protected:
    static constexpr std::uint16_t kGuardA = 0x1357;
    static constexpr std::uint16_t kGuardB = 0x2468;

    ActionFixture()
        : settings(Json{{DeploymentSettings::kGuardWordA, kGuardA}, {DeploymentSettings::kGuardWordB, kGuardB}})
    {
        DeploymentSettings::setInstance(&settings);
        installStandardHandlers(sim);
        sim.clearLog();
    }
    ~ActionFixture() override { DeploymentSettings::setInstance(nullptr); }

    // Answers code with these data bytes instead of the standard handler.
    void answer(std::uint8_t code, Bytes data, std::optional<std::uint8_t> replyCode = std::nullopt)
    {
        sim.setHandler(code, [data, replyCode](const SimRequest& r, SimBmsState&) {
            return SimReply{replyCode.value_or(r.code), data};
        });
    }
    const Bytes& lastPayload() const { return sim.requests().back().payload; }

    // One action whose success and failure the contract table can tell apart: run() does
    // one exchange with a valid argument and says whether it returned its success value.
    struct ContractCase {
        std::string name;
        std::uint8_t code;
        std::function<QCoro::Task<bool>(BaseCommunication&)> run;
    };

    // Every action gives its failure value for silence, another reply code and a frame
    // the transport refuses, and its success value otherwise.
    void checkContract(const std::vector<ContractCase>& cases)
    {
        for (const ContractCase& c : cases) {
            SCOPED_TRACE(c.name);
            sim.clearFaults();
            transport.setAcceptsFrames(true);
            EXPECT_TRUE(run(c.run(transport))) << "succeeds against the simulator";

            sim.faultsFor(c.code).silent = true;
            EXPECT_FALSE(run(c.run(transport))) << "silence";
            sim.clearFaults();

            sim.faultsFor(c.code).wrongCode = 0x5F;
            EXPECT_FALSE(run(c.run(transport))) << "another reply code";
            sim.clearFaults();

            sim.faultsFor(c.code).badChecksum = true;
            EXPECT_FALSE(run(c.run(transport))) << "damaged reply";
            sim.clearFaults();

            transport.setAcceptsFrames(false);
            sim.clearLog();
            EXPECT_FALSE(run(c.run(transport))) << "refused frame";
            EXPECT_TRUE(sim.requests().empty());
            transport.setAcceptsFrames(true);
        }
    }

    DeploymentSettings settings;
};
