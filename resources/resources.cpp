// Anchors the resource library; the pictures and the bundle information are compiled in beside it.
namespace zephrola_resources_anchor { int linked = 1; }
