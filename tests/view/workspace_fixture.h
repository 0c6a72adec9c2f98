#pragma once
// The main view as a person sees it, on real parts: privacy preferences on an in-memory
// store, the device model, the device panel model with the given transports, under
// offscreen Qt in virtual time. Widgets are found by their object names.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include "appwrite/server_service.h"
#include "core/key_value_store.h"
#include "deep_link/app_link_service.h"
#include "fakes/fake_bluetooth_access.h"
#include "fakes/grantable_permissions.h"
#include "fakes/memory_key_value_store.h"
#include "fakes/null_bms_model_telemetry.h"
#include "model/bms_model/bms_model.h"
#include "privacy/privacy_preferences.h"
#include "support/virtual_clock.h"
#include "view/app_with_providers.h"
#include "view/main_view.h"
#include "view/theme_provider.h"
#include "view_model/communication_registry.h"
#include "view_model/header_view_model.h"
#include "view_model/menu_view_model.h"

class WorkspaceFixture : public ::testing::Test {
protected:
    WorkspaceFixture()
    {
        KeyValueStore::setInstance(&store);
        bms.setConsentGate([this] { return prefs.deviceUseAllowed(); });
        registry.setConsentGate([this] { return prefs.deviceUseAllowed(); });
    }
    ~WorkspaceFixture() override
    {
        delete window;
        VirtualClock::drainEvents();
        KeyValueStore::setInstance(nullptr);
    }

    void storeConsent(bool enabled)
    {
        store.values[QString::fromLatin1(PrivacyPreferences::kCloudUploadConsentKey)] =
            QStringLiteral(R"({"version":1,"enabled":%1})").arg(enabled ? "true" : "false");
    }

    // Builds and shows the main view at a width (800 high); with runStartup, it runs the
    // start-up sequence after its first frame, as in the application.
    MainView& open(int width = 1280, bool runStartup = false)
    {
        window = new MainView({.permissions = &permissions, .menu = &menu, .header = &header, .preferences = &prefs,
                               .bluetooth = &bluetooth, .server = &ServerService::instance(),
                               .links = &AppLinkService::instance(), .runStartup = runStartup});
        window->resize(width, 800);
        window->show();
        settle();
        return *window;
    }

    template<typename T = QWidget>
    T* find(const QString& name) const
    {
        return window ? window->findChild<T*>(name) : nullptr;
    }
    template<typename T = QWidget>
    T* visible(const QString& name) const
    {
        const auto all = window ? window->findChildren<T*>(name) : QList<T*>();
        for (T* w : all)
            if (w->isVisible())
                return w;
        return nullptr;
    }
    // Waits in virtual time (events delivered on the way) until the widget is shown.
    template<typename T = QWidget>
    T* waitFor(const QString& name, Millis limit = Millis(5000))
    {
        vc.clock.advanceUntil([&] { return visible<T>(name) != nullptr; }, limit);
        return visible<T>(name);
    }
    bool waitUntil(const std::function<bool()>& pred, Millis limit = Millis(10000))
    {
        return vc.clock.advanceUntil(pred, limit);
    }
    void click(const QString& name)
    {
        auto* button = waitFor<QAbstractButton>(name);
        ASSERT_TRUE(button) << name.toStdString() << " is not shown";
        ASSERT_TRUE(button->isEnabled()) << name.toStdString() << " is disabled";
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settle();
    }
    void settle(Millis d = Millis(20)) { vc.clock.advance(d); }

    template<typename T = void>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }

    ScopedVirtualClock vc;
    MemoryKeyValueStore store;
    PrivacyPreferences prefs;
    GrantablePermissions permissions;
    FakeBluetoothAccess bluetooth;
    NullBmsModelTelemetry telemetry;
    BmsModel bms{&telemetry};
    CommunicationRegistry registry;
    MenuViewModel menu{{.bmsModel = &bms, .registry = &registry, .preferences = &prefs, .permissions = &permissions,
                        .bluetooth = &bluetooth}};
    HeaderViewModel header{&bms};
    // The root that hands the pages their process-wide view models.
    ThemeProvider themeProvider;
    AppWithProviders root{themeProvider};
    MainView* window = nullptr;
};
