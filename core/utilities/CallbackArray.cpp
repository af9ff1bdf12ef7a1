#include "core/utilities/CallbackArray.h"

#include "core/utilities/CoreReport.h"

void callbackarray::ReportRegistrationFailed()
{
    CoreReportError("Callback registration failed. Increase kMaxCallback.");
}
