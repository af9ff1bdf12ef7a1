#include "core/utilities/CallbackArray.h"

#include "core/log/Log.h"

void callbackarray::ReportRegistrationFailed()
{
    LogFormat(kLogError, "Callback registration failed. Increase kMaxCallback.");
}
