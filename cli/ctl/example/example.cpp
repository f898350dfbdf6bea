// The embedded files are generated beside this one (cmake/Embed.cmake).
namespace ombrix::example {}
