// The demo backend. It grows with the shell; see README.md.
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
