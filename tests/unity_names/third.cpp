namespace velmora {
namespace {

using Count = int;
// A string that mentions label(1) and a comment about label(2) name nothing.
const char* kText = "label(int)";

Count thirdCount() {
    return 3;
}

} // namespace
} // namespace velmora
