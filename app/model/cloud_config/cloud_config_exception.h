#pragma once
// A failure of the cloud configuration client or of its view model, named by a short
// lower-case code ("not_connected", "hash_mismatch", or a code the service sent).
#include <stdexcept>

#include <QString>

class CloudConfigException : public std::runtime_error {
public:
    explicit CloudConfigException(const QString& code);

    const QString& code() const { return _code; }

private:
    QString _code;
};

// A success reply of the service that does not have the documented form.
class CloudConfigFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
