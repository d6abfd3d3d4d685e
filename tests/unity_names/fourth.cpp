/*
 * Returns a fixed count through a helper with internal linkage.
 */
namespace velmora {

static int fourthCount() {
    return 4;
}

int counted() {
    return fourthCount();
}

} // namespace velmora
