// Names an input log only in a comment (`_mouse.json`) and parses nothing; parse_json( here is a comment.
int notes() { return 0; }
