/*
 * Writes the documents of an archive entry's check in order: first the Z error map PNG beside the
 * report, then the certificate PDF in the entry's folder. The entry names its certificate file
 * only when both writes succeed.
 */
#include "report/EntryDocuments.h"

#include "report/Certificate.h"
#include "report/ErrorMapPicture.h"
#include "sensor/ParameterMap.h"

namespace zq455 {

TCalibrResult WriteEntryDocuments(const TTableArchive& archive, const std::string& report_path,
                                  const TVerifyReportInfo& info, const TVerifyResult& result, TArchiveEntry& entry) {
    // The field tolerance for the sensor's Z range sets the two ends of the map's colour scale.
    const double field_um = FieldToleranceUm(info.settings.tolerances, info.identity[IDENTITY_RANGE_Z]);
    TCalibrResult r = WriteErrorMapPng(VerifySiblingPath(report_path, VERIFY_MAP_PNG_ENDING), result, field_um);
    if (r.Ok())
        r = WriteCertificatePdf(archive.EntryFile(entry.id, ARCHIVE_CERTIFICATE_FILE),
                                {info, entry.method, entry.id, entry.stored_at}, result);
    if (r.Ok())
        entry.certificate = ARCHIVE_CERTIFICATE_FILE;
    return r;
}

} // namespace zq455
