// The peer tests' view of kalep's image layer, through the public API:
//   kalep_image_tool decode IN OUT      every frame of IN, decoded (interleaved), one after the other into OUT
//   kalep_image_tool encode UID IN OUT  IN with its frames encoded for UID, written in explicit VR
// IN is read on demand, so frames come from the file fragment by fragment.
// Exit status 1 with the message on standard error when anything fails.
#include "kalep/kalep.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

int decode(const char* in, const char* out) {
    kalep::OnDemandDicomData data;
    kalep::OnDemandFileReader reader;
    reader.open(data, in);
    const kalep::ImageFrames frames(data);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(out, "wb"), &std::fclose);
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", out);
        return 1;
    }
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(frames.frameSize()));
    for (std::uint32_t i = 0; i < frames.frameCount(); ++i) {
        frames.decodeFrame(i, buffer.data(), buffer.size());
        if (std::fwrite(buffer.data(), 1, buffer.size(), file.get()) != buffer.size()) {
            std::fprintf(stderr, "cannot write %s\n", out);
            return 1;
        }
    }
    return std::fclose(file.release()) == 0 ? 0 : 1;
}

int encode(const char* uid, const char* in, const char* out) {
    kalep::OnDemandDicomData data;
    kalep::OnDemandFileReader reader;
    reader.open(data, in);
    const std::unique_ptr<kalep::DicomData> encoded = kalep::ImageEncoder::encode(data, uid);
    kalep::FileWriter writer;
    writer.setImplicitVR(0);
    writer.setTransferSyntaxUid(uid);
    // The test fixtures' own implementation identity (the writer's default is
    // a placeholder that validators flag).
    writer.setImplementationClassUid("2.25.298135736204826394182756923817465039281");
    writer.setImplementationVersionName("KALEP_FIXTURES");
    writer.write(encoded.get(), out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::strcmp(argv[1], "decode") == 0) {
            return decode(argv[2], argv[3]);
        }
        if (argc == 5 && std::strcmp(argv[1], "encode") == 0) {
            return encode(argv[2], argv[3], argv[4]);
        }
        std::fprintf(stderr, "usage: kalep_image_tool decode IN OUT | encode UID IN OUT\n");
        return 2;
    } catch (const kalep::Exception& error) {
        std::fprintf(stderr, "%s\n", error.getMessage().c_str());
        return 1;
    }
}
