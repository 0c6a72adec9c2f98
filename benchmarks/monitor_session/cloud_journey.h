#pragma once
// The cloud configuration journey, played on the real application against the simulated
// BMS and a cloud configuration service named by the deployment settings: sign-in through
// the user panel, the configuration read from the BMS and uploaded with a remark, the page
// opened from the configuration screen with the upload listed, a value changed, the page
// opened again from the user panel and the stored configuration downloaded (the value comes
// back), a configuration of another board refused, the upload deleted. Each step is one
// JSON object in <folder>/journey.json; the page is saved in both themes. The account
// named by QUORVANE_JOURNEY_EMAIL / QUORVANE_JOURNEY_PASSWORD must hold the configuration,
// cloud and management features.
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "session_robot.h"

class CloudJourney {
public:
    explicit CloudJourney(QString folder);

    QCoro::Task<void> run();
    void fail(const QString& why);

private:
    QCoro::Task<void> signIn();
    QCoro::Task<void> readFromTheBms();
    QCoro::Task<void> upload();
    QCoro::Task<void> listedOnThePage();
    QCoro::Task<void> changeAValue();
    QCoro::Task<void> downloadFromThePanel();
    QCoro::Task<void> refuseAnotherBoard();
    QCoro::Task<void> deleteTheUpload();
    QCoro::Task<void> screenshots(const char* stem);
    QCoro::Task<void> press(const QString& button, const char* what);
    QCoro::Task<void> closePage();

    Json pageState() const;
    void report(Json step, const char* screenshot = nullptr);

    QString _folder;
    session_robot::JourneyReport _report;
    QString _readValue;
    QString _uploadedId;
};
