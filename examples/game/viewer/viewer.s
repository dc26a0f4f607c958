| viewer.s: neocast's viewer, the example game's cartridge program (P ROM), neocast's own code.
| Assembled with the game's include (demo.inc, from neocast build) and its palettes (demo.pal),
| it shows what the build made: every frame of every sprite, from the include's SCB1 words, and
| the fix images, from its map words, laid out as layout.inc says; beside them the calibration
| swatches the emulator suite reads the emulator's colours from. Then it idles, kicking the
| watchdog, while the hardware's auto-animation turns the animated sprites.
|
| boot.s (the system ROM) has set up the machine and starts this at the reset vector below.

	.include "neogeo.inc"
	.include "layout.inc"
	.subsection 1			| the include's tables go after the code
	.include "demo.inc"
	.subsection 0

	.equ	ANIMATION_SPEED, 7	| the counter steps every ANIMATION_SPEED + 1 frames

	.org	0
	.long	STACK_TOP
	.long	start
	.org	0x100

start:
	lea	STACK_TOP, %sp
	move.b	%d0, WATCHDOG

	| The game's palettes, from DEMO_FIRST_PALETTE on.
	lea	palettes, %a0
	lea	PALETTE_RAM + DEMO_FIRST_PALETTE * 32, %a1
	move.w	#DEMO_PALETTE_COUNT * 16 - 1, %d0
1:	move.w	(%a0)+, (%a1)+
	dbra	%d0, 1b

	| Each swatch's colour as entry 1 of its palette, and the backdrop.
	lea	swatch_colours, %a0
	lea	PALETTE_RAM + SWATCH_PALETTE * 32 + 2, %a1
	moveq	#64 - 1, %d0
1:	move.w	(%a0)+, (%a1)
	lea	32(%a1), %a1
	dbra	%d0, 1b
	move.w	#BACKDROP_COLOUR, BACKDROP

	| The fix map: the blank tile everywhere, then the fix images.
	move.w	#1, REG_VRAMMOD
	move.w	#VRAM_FIX, REG_VRAMADDR
	move.w	#40 * 32 - 1, %d0
1:	move.w	#FIX_BLANK_TILE, REG_VRAMRW
	dbra	%d0, 1b
	lea	fix_images, %a2
	move.w	#FIX_IMAGES - 1, %d7
1:	bsr	show_fix
	dbra	%d7, 1b

	| The sprites, one sprite per strip from sprite 1 on (d6 is the next), then the swatches.
	moveq	#1, %d6
	lea	sprites, %a2
	move.w	#SPRITES - 1, %d7
1:	bsr	show_sprite
	dbra	%d7, 1b
	bsr	show_swatches

	| Auto-animation on, at its speed; the screen is ready.
	move.w	#ANIMATION_SPEED << 8, REG_LSPCMODE
	move.w	#READY_WORD, WORK_RAM

idle:
	move.b	%d0, WATCHDOG
	bra.s	idle

| Shows the fix image whose entry a2 points to (map, width, height, x and y in pixels); a2 moves
| to the next entry. Each row is written left to right: a column is 32 words of VRAM.
show_fix:
	movea.l	(%a2)+, %a0
	movem.w	(%a2)+, %d1-%d4		| width, height, x, y
	lsr.w	#3, %d3			| in cells
	lsr.w	#3, %d4
	lsl.w	#5, %d3			| the first column's first word
	add.w	#VRAM_FIX + FIX_FIRST_ROW, %d3
	add.w	%d4, %d3
	move.w	#32, REG_VRAMMOD
	subq.w	#1, %d2
2:	move.w	%d3, REG_VRAMADDR
	move.w	%d1, %d0
	subq.w	#1, %d0
3:	move.w	(%a0)+, REG_VRAMRW
	dbra	%d0, 3b
	addq.w	#1, %d3			| the next row
	dbra	%d2, 2b
	rts

| Shows the sprite whose entry a2 points to (SCB1 words, frames shown, width in strips, height
| in tiles, x, y), its frames side by side, GAP apart; a2 moves to the next entry. The include
| holds each frame's strips in turn, each strip its rows' tile and attribute words.
show_sprite:
	movea.l	(%a2)+, %a0
	movem.w	(%a2)+, %d1-%d5		| frames, width, height, x, y
	subq.w	#1, %d1
2:	move.w	%d2, %d0
	subq.w	#1, %d0
3:	bsr	show_strip
	add.w	#16, %d4
	dbra	%d0, 3b
	add.w	#GAP, %d4
	dbra	%d1, 2b
	rts

| Shows the swatches, a row of SWATCHES_ACROSS after another, each one tile.
show_swatches:
	lea	swatch_scb1, %a0
	moveq	#1, %d3
	move.w	#SWATCH_Y, %d5
	moveq	#64 / SWATCHES_ACROSS - 1, %d1
2:	move.w	#SWATCH_X, %d4
	moveq	#SWATCHES_ACROSS - 1, %d0
3:	bsr	show_strip
	add.w	#16, %d4
	dbra	%d0, 3b
	add.w	#16, %d5
	dbra	%d1, 2b
	rts

| One strip as sprite d6, which moves on to the next: its SCB1 words from a0 (which moves past
| them), d3 tiles tall, at x d4 and y d5, at full size.
show_strip:
	movem.l	%d0-%d1, -(%sp)
	move.w	#1, REG_VRAMMOD
	move.w	%d6, %d0
	lsl.w	#6, %d0			| SCB1: 64 words a sprite
	move.w	%d0, REG_VRAMADDR
	move.w	%d3, %d1
	add.w	%d1, %d1		| two words a tile
	subq.w	#1, %d1
1:	move.w	(%a0)+, REG_VRAMRW
	dbra	%d1, 1b
	move.w	%d6, %d0
	add.w	#VRAM_SCB2, %d0
	move.w	%d0, REG_VRAMADDR
	move.w	#0x0FFF, REG_VRAMRW	| full size
	add.w	#VRAM_SCB3 - VRAM_SCB2, %d0
	move.w	%d0, REG_VRAMADDR
	move.w	#496, %d1
	sub.w	%d5, %d1
	lsl.w	#7, %d1
	or.w	%d3, %d1
	move.w	%d1, REG_VRAMRW
	add.w	#VRAM_SCB4 - VRAM_SCB3, %d0
	move.w	%d0, REG_VRAMADDR
	move.w	%d4, %d1
	lsl.w	#7, %d1
	move.w	%d1, REG_VRAMRW
	addq.w	#1, %d6
	movem.l	(%sp)+, %d0-%d1
	rts

| The tables. A fix image: its map words, width and height in tiles, x and y in pixels.
	.macro	fix	name
	.long	DEMO_\name\()_MAP
	.word	DEMO_\name\()_WIDTH, DEMO_\name\()_HEIGHT, \name\()_X, \name\()_Y
	.endm
fix_images:
	fix	FONT
	fix	HUD
fix_images_end:
	.equ	FIX_IMAGES, (fix_images_end - fix_images) / 12

| A sprite: its SCB1 words, the frames shown (one when the hardware animates it), width in
| strips, height in tiles, x and y in pixels.
	.macro	sprite	name
	.long	DEMO_\name\()_SCB1
	.if	DEMO_\name\()_ANIMATE
	.word	1
	.else
	.word	DEMO_\name\()_FRAMES
	.endif
	.word	DEMO_\name\()_WIDTH, DEMO_\name\()_HEIGHT, \name\()_X, \name\()_Y
	.endm
sprites:
	sprite	COIN
	sprite	FLAME
	sprite	SHIP
	sprite	GEM
	sprite	ITEMS
sprites_end:
	.equ	SPRITES, (sprites_end - sprites) / 14

| The swatches' colour words (see layout.inc) and SCB1 words (their tile, each in its palette).
swatch_colours:
	.set	s, 0
	.rept	64
	.set	r, s & 31
	.set	g, (s + SWATCH_GREEN) & 31
	.set	b, (s + SWATCH_BLUE) & 31
	.word	((s >> 5) << 15) + ((r & 1) << 14) + ((g & 1) << 13) + ((b & 1) << 12) + ((r >> 1) << 8) + ((g >> 1) << 4) + (b >> 1)
	.set	s, s + 1
	.endr
swatch_scb1:
	.set	s, 0
	.rept	64
	.word	SWATCH_TILE, (SWATCH_PALETTE + s) << 8
	.set	s, s + 1
	.endr

palettes:
	.incbin	"demo.pal"
palettes_end:
	.if	palettes_end - palettes != DEMO_PALETTE_COUNT * 32
	.error	"demo.pal does not hold DEMO_PALETTE_COUNT palettes"
	.endif
