#pragma once
// The documents of an archive entry's check: the Z error map as a picture beside the check's
// report, and the certificate, which says whether the sensor stored the table. The calibration
// session's document writer in the window and in `zq455`.

#include "calibration/TableArchive.h"
#include "calibration/VerificationReport.h"

#include <string>

namespace zq455 {

TCalibrResult WriteEntryDocuments(const TTableArchive& archive, const std::string& report_path,
                                  const TVerifyReportInfo& info, const TVerifyResult& result, TArchiveEntry& entry);

} // namespace zq455
