#include "device/phonetraits.h"

#include "device/phonehandle.h"

PhoneTraits PhoneTraits::read(const PhoneHandle &phone, QString *error)
{
    Q_UNUSED(phone);
    if (error)
        *error = QStringLiteral("无法读取手机信息。");
    return {};
}
