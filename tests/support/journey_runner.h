#pragma once
// Runs build/bin/monitor_session in one of its modes under xvfb-run: a profile of its own
// (preferences, data, cache, home and runtime folders), the fake vendor CAN library and a
// crash-report address on the loopback that nothing serves (agreeing to diagnostics
// switches the reporting on; nothing leaves the machine). The run ends with the robot's
// report file.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QDir>
#include <QString>

#include "core/json.h"

struct JourneyRun {
    int exitCode = -1;
    bool finished = false;
    QString log;
    Json result; // the report, or null when none was written
};

struct JourneyOptions {
    QString mode;         // monitor_session's mode ("journey", "config", ...)
    QString reportFile;   // the report it writes into the artifacts folder
    int timeoutMs = 240000;
    // Added to the deployment settings.
    Json deployment = Json::object();
    // Variables set (a value) or removed (none) on top of the test's environment.
    std::vector<std::pair<QString, std::optional<QString>>> environment;
    // Writes into the profile before the start (its folder "config" is XDG_CONFIG_HOME).
    std::function<void(const QDir& profile)> prepareProfile;
    // Parallel runs start their search for a free display at different numbers above this.
    int firstDisplayBase = 500;
};

// xvfb-run is on the path (the journey tests skip without it).
bool journeyRunnerAvailable();
JourneyRun runMonitorSession(const QString& artifacts, const JourneyOptions& options);
// The artifacts folder build/artifacts/<name>, emptied.
QString freshJourneyArtifacts(const QString& name);
