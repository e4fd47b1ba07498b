// The platform services under the harnesses: the fakes of the unit tests, which need no test
// framework.
#include "fakes.h"
#include "harness.h"

namespace fuzz {

void ResetFakes()
{
    fakes::ResetAll();
    fakes::SetLogMode(fakes::LogMode::Capture);
}

Lines LogLines() { return fakes::LogTexts(); }

} // namespace fuzz
