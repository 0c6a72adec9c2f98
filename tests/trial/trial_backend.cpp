// trial_backend: the loopback account backend and cloud configuration service of the
// journeys, served for scripts/try-with-simulator.sh. It holds one trial account whose
// grant has every feature, with a password made for this run, and prints what the trial
// needs, one "name=value" line each, then "ready":
//   endpoint=  the backend endpoint (deployment setting backendEndpoint)
//   project= database=  the backend project and database ids
//   cloud=     the cloud configuration service (cloudConfigUrl)
//   email= password=  the account to sign in with
// It serves on 127.0.0.1 until it is terminated or the process that started it ends.
#include <cstdio>

#include <QCoreApplication>
#include <QRandomGenerator>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

#include "appwrite/app_feature.h"
#include "support/loopback_backend_server.h"
#include "support/loopback_cloud_config_server.h"

namespace {
const QString kUserId = QStringLiteral("trial");
const QString kEmail = QStringLiteral("trial@example.com");

// Letters and digits without look-alikes, typed by hand into the sign-in form.
QString freshPassword()
{
    static const char alphabet[] = "abcdefghjkmnpqrstuvwxyzACDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString password;
    for (int i = 0; i < 14; ++i)
        password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
    return password;
}

Json allFeatureIds()
{
    Json ids = Json::array();
    for (AppFeature feature : allAppFeatures())
        ids.push_back(toStd(featureId(feature)));
    return ids;
}
} // namespace

int main(int argc, char** argv)
{
    // Goes with the trial's script, also when that is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1)
        return 1;
    QCoreApplication app(argc, argv);
    LoopbackBackendServer backend;
    LoopbackCloudConfigServer cloud;
    const QString password = freshPassword();
    backend.addUser(kUserId, kEmail, password, QStringLiteral("Trial User"));
    backend.putDocument("access_templates", "guest_default",
                        Json{{"allow_features", Json::array()}, {"ble_prefixes", Json::array({"ZWB"})}});
    backend.putDocument("user_access", kUserId, Json{{"enabled", true}, {"feature_additions", allFeatureIds()}});
    backend.putDocument("user_directory", QStringLiteral("dir-") + kUserId,
                        Json{{"user_id", toStd(kUserId)}, {"name", "Trial User"}},
                        {QStringLiteral("read(\"user:%1\")").arg(kUserId)});
    cloud.setUserName(kUserId, QStringLiteral("Trial User"));

    std::printf("endpoint=%s\nproject=%s\ndatabase=%s\ncloud=%s\nemail=%s\npassword=%s\nready\n",
                qPrintable(backend.endpoint()), LoopbackBackendServer::kProject, LoopbackBackendServer::kDatabase,
                qPrintable(cloud.baseUrl()), qPrintable(kEmail), qPrintable(password));
    std::fflush(stdout);

    return app.exec();
}
