#include "model/cloud_config/cloud_config_exception.h"

CloudConfigException::CloudConfigException(const QString& code)
    : std::runtime_error(("CloudConfigException(" + code + ")").toStdString()), _code(code)
{
}
