// The plan the conversion-job tests give conversion_job.mkv (1 H.264, 2 AC3 5.1 "English", default,
// 3 DTS 5.1, 4 AAC stereo, 5 SRT, chapters): the picture, both ready-made sound tracks copied and the
// text subtitles. Shared with the crash test's child program, which links no test support.
#pragma once

#include "tagging/convert_request.h"

namespace corvel::test {

inline ConvertPlanSnapshot copyPlan() {
    ConvertPlanSnapshot plan;
    plan.video = 1;
    plan.videoCodec = "V_MPEG4/ISO/AVC";
    plan.duration = 3.0;
    plan.hasChapters = true;
    plan.audio = {
        {.track = 2,
         .language = "eng",
         .name = "English",
         .copy = true,
         .channels = 6,
         .rate = 48000,
         .isDefault = true},
        {.track = 4, .language = "fre", .name = "French", .copy = true, .channels = 2, .rate = 48000},
    };
    plan.subs = {{.id = "5", .track = 5, .kind = 0, .language = "eng", .name = "English"}};
    return plan;
}

}  // namespace corvel::test
