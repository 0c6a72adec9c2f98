#pragma once
// Runs one device task on its own scheduler against the simulated BMS, in virtual time.
#include <memory>
#include <vector>

#include "model/bms_model/task/bms_task_scheduler.h"
#include "sim_standard_handlers.h"
#include "support/sim_fixture.h"

class TaskFixture : public SimFixture {
protected:
    TaskFixture()
    {
        installStandardHandlers(sim);
        sim.clearLog();
    }

    template<typename T>
    TaskOutcome<typename T::Result> runTask(std::unique_ptr<T> task,
                                            std::vector<typename T::Progress>* progress = nullptr)
    {
        auto handle = scheduler.submit(QStringLiteral("test.task"), std::move(task));
        auto sub = handle.updates().subscribe([progress](const auto& update) {
            if (progress && update.data)
                progress->push_back(*update.data);
        });
        run(scheduler.runNext());
        return handle.outcome().value();
    }

    // The command codes the BMS received, in order.
    std::vector<int> requestCodes() const
    {
        std::vector<int> codes;
        for (const auto& request : sim.requests())
            codes.push_back(request.code);
        return codes;
    }

    BmsTaskScheduler scheduler;
};
