#pragma once
// An error reported by the camera platform: a stable code and the platform's description.
#include <exception>

#include <QString>

class CameraError : public std::exception {
public:
    CameraError(QString code, QString description) : _code(std::move(code)), _description(std::move(description)) {}
    const QString& code() const { return _code; }
    const QString& description() const { return _description; }
    const char* what() const noexcept override { return "camera error"; }

private:
    QString _code;
    QString _description;
};
