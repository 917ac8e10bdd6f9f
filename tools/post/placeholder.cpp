// Placeholder until the posting library is built.
namespace pelloro::post {}
