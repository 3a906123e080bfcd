// Replaced by the in-process harness.
namespace testsupport {}
