#pragma once
// Runs build/bin/monitor_session in one of its robot modes under xvfb-run, with a clean
// profile of its own (preference, data and runtime folders) and the simulated BMS behind
// the fake vendor CAN library, then reads the JSON report the mode wrote.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QString>

#include "core/json.h"
#include "support/text_list.h"

struct MonitorSessionRun {
    int exitCode = -1;
    bool finished = false;
    QString log;
    Json result;  // the report, or discarded when it could not be read
};

// Whether the machine can run it (xvfb-run is installed).
bool monitorSessionCanRun();
// Plays `mode` with the artifacts folder as its target; the report is <artifacts>/<report>.
// Deployment settings given are added to the defaults (fake library, a crash-report address
// that nothing serves); seed writes into the fresh profile folder before the start;
// environment is added to the program's. The caller's event loop runs meanwhile, so servers
// of the test answer the program.
MonitorSessionRun runMonitorSession(const QString& mode, const QString& artifacts, const QString& report,
                                    const Json& deployment = Json::object(), int limitMs = 240000,
                                    const std::function<void(const QString& profile)>& seed = {},
                                    const std::map<QString, QString>& environment = {});

// Writes into a fresh profile that both consents were answered (upload agreed, diagnostics
// refused), so that the program starts at the workspace.
void seedAnsweredConsents(const QString& profile);

// build/artifacts/<name>, emptied for a new run.
QString freshArtifacts(const char* name);
// Success when the run ended by itself with exit code 0 and a report that says ok; otherwise
// what went wrong (the report's error when it has one).
::testing::AssertionResult playedThrough(const MonitorSessionRun& run);
// A text field of a report's step, "" when it has none.
inline std::string str(const Json& step, const char* key) { return step.value(key, std::string()); }
// The "step" names of a report's steps, in order.
std::vector<std::string> stepOrder(const Json& steps);
// The nth step (from 0) of that name; throws "no step <name>" when the report has none.
const Json& stepNamed(const Json& steps, const char* name, int nth = 0);
