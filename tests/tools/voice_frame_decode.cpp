// Decodes the Opus packets of voice frames with libopus alone, for the
// end-to-end tests: one frame per line of hex on standard input; for each
// frame prints the decoded sample count of each packet ("reset" for a decoder
// reset) and appends the samples, 32-bit floats, to the file named first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opus/opus.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SAMPLES_OUT < frames.hex\n", argv[0]);
        return 2;
    }
    FILE* out = std::fopen(argv[1], "wb");
    int err = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 1, &err);
    if (!out || !decoder)
        return 1;
    std::vector<float> pcm(5760);
    char line[20000];
    while (std::fgets(line, sizeof line, stdin)) {
        std::vector<unsigned char> frame;
        for (size_t i = 0; line[i] && line[i + 1] && line[i] != '\n'; i += 2) {
            char pair[3] = {line[i], line[i + 1], 0};
            frame.push_back(static_cast<unsigned char>(std::strtoul(pair, nullptr, 16)));
        }
        auto u16 = [&](size_t at) { return frame[at] | frame[at + 1] << 8; };
        size_t pos = 8, end = frame.size() < 4 ? 0 : frame.size() - 4;
        std::string report;
        while (pos + 3 <= end) {
            int type = frame[pos];
            if (type == 11) {
                pos += 3;
            } else if (type == 6) {
                size_t block_end = pos + 3 + u16(pos + 1);
                pos += 3;
                while (pos + 4 <= block_end && block_end <= end) {
                    int length = u16(pos);
                    pos += 4;
                    if (length == 0xFFFF) {
                        opus_decoder_ctl(decoder, OPUS_RESET_STATE);
                        report += " reset";
                        continue;
                    }
                    int n = opus_decode_float(decoder, &frame[pos], length, pcm.data(), 5760, 0);
                    report += " " + std::to_string(n);
                    if (n > 0)
                        std::fwrite(pcm.data(), sizeof(float), static_cast<size_t>(n), out);
                    pos += static_cast<size_t>(length);
                }
                pos = block_end;
            } else {
                report += " bad";
                break;
            }
        }
        std::printf("frame%s\n", report.c_str());
    }
    std::fclose(out);
    opus_decoder_destroy(decoder);
    return 0;
}
