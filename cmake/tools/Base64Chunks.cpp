// Build-time generator: writes a C++ source holding a file as base64 text chunks.
// Usage: gravelox_base64_chunks <input> <output.cpp> <namespace> <name> <bytesPerChunk>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
std::string toBase64 (const unsigned char* data, size_t size)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve ((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3)
    {
        const unsigned v = (unsigned)data[i] << 16 | (i + 1 < size ? (unsigned)data[i + 1] << 8 : 0u) |
                           (i + 2 < size ? (unsigned)data[i + 2] : 0u);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < size ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[v & 63] : '=';
    }
    return out;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 6)
    {
        std::fprintf (stderr, "usage: %s input output namespace name bytesPerChunk\n", argv[0]);
        return 2;
    }
    std::ifstream in (argv[1], std::ios::binary);
    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const long perChunk = std::strtol (argv[5], nullptr, 10);
    if (! in.good() && ! in.eof())
        return 1;
    if (bytes.empty() || perChunk <= 0 || perChunk % 3 != 0)
        return 1;

    std::ofstream out (argv[2], std::ios::binary);
    out << "// Generated at build time from " << argv[1] << "; do not edit.\n\n";
    out << "namespace " << argv[3] << "\n{\n";
    out << "extern const char* const " << argv[4] << "[];\nextern const int " << argv[4] << "Count;\n\n";
    out << "const char* const " << argv[4] << "[] = {\n";
    int count = 0;
    for (size_t start = 0; start < bytes.size(); start += (size_t)perChunk, ++count)
    {
        const size_t n = std::min ((size_t)perChunk, bytes.size() - start);
        out << "    \"" << toBase64 (bytes.data() + start, n) << "\",\n";
    }
    out << "};\n\nconst int " << argv[4] << "Count = " << count << ";\n} // namespace " << argv[3] << "\n";
    return out.good() ? 0 : 1;
}
