// Placeholder until the test support is built.
namespace pelloro::test {}
