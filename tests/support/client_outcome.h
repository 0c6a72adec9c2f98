#pragma once
// What a caller of one of the program's HTTP clients was told, as one text a test table
// compares: "success", or the failure with the parts that tell a lost answer.
#include <string>

#include "appwrite/appwrite_exception.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/cloud_config/cloud_config_exception.h"
#include "privacy/network_diagnostics_http_client.h"
#include "support/sync_await.h"
#include "thingsboard/gateway_exception.h"

template<typename T>
std::string clientOutcome(QCoro::Task<T> task)
{
    try {
        syncAwait(std::move(task));
        return "success";
    } catch (const AppwriteException& e) {
        return "account status " + std::to_string(e.status()) + (e.isUnreachable() ? " unreachable" : " definite")
            + (e.cause() == AppwriteException::Cause::answerCut ? ", answer cut" : "");
    } catch (const GatewayException& e) {
        std::string cause;
        try {
            if (e.cause())
                std::rethrow_exception(e.cause());
        } catch (const std::exception& inner) {
            cause = inner.what();
        }
        const bool cut = cause.find("closed before the whole answer") != std::string::npos;
        // Qt's text for a refused second sending says nothing.
        const bool unknown = cause.find("Unknown error") != std::string::npos;
        return "gateway " + std::to_string(e.status()) + " " + e.code().toStdString() + (cut ? ", answer cut" : "")
            + (unknown ? ", unknown error" : "");
    } catch (const DiagnosticsHttpError& e) {
        return std::string("crash intake: ") + (std::string(e.what()).find("answer was cut") != std::string::npos ? "answer cut" : e.what());
    } catch (const CloudConfigException& e) {
        return "cloud " + e.code().toStdString();
    } catch (const PackHostException& e) {
        return "pack " + e.code().toStdString() + " " + e.message().toStdString();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}
