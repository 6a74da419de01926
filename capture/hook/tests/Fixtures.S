// Functions whose first bytes the hook engine's tests move into trampolines: one for each kind
// of instruction the engine rewrites, with bytes spelled out where the assembler could pick
// another encoding.
	.text

// jmp rel32 to a body outside the first five bytes; returns 11.
	.p2align 4, 0xcc
	.globl fixture_jump_far
	.type fixture_jump_far, @function
fixture_jump_far:
	.byte 0xe9
	.long fixture_jump_far_body - (. + 4)
	.p2align 4, 0xcc
fixture_jump_far_body:
	movl $11, %eax
	ret

// call rel32, then add one; returns 21.
	.p2align 4, 0xcc
	.globl fixture_call_near
	.type fixture_call_near, @function
fixture_call_near:
	call fixture_call_helper
	addl $1, %eax
	ret
	.p2align 4, 0xcc
	.globl fixture_call_helper
fixture_call_helper:
	movl $20, %eax
	ret

// A load relative to the instruction pointer; returns fixture_value.
	.p2align 4, 0xcc
	.globl fixture_rip_load
	.type fixture_rip_load, @function
fixture_rip_load:
	movl fixture_value(%rip), %eax
	ret

// A short jcc whose destination lies past the patched bytes: 0 for 0, else the argument + 5.
	.p2align 4, 0xcc
	.globl fixture_branch_out
	.type fixture_branch_out, @function
fixture_branch_out:
	.byte 0x31, 0xc0              // xor %eax, %eax
	.byte 0x85, 0xff              // test %edi, %edi
	.byte 0x74, 0x03              // je +3: to the ret
	.byte 0x8d, 0x47, 0x05        // lea 5(%rdi), %eax
	ret

// A short jcc that lands inside the patched bytes, then a short jmp to the first byte past
// them; returns the argument + 9.
	.p2align 4, 0xcc
	.globl fixture_branch_in
	.type fixture_branch_in, @function
fixture_branch_in:
	.byte 0x74, 0x01              // je +1 (either way the same)
	.byte 0x90                    // nop
	.byte 0xeb, 0x00              // jmp +0
	.byte 0x8d, 0x47, 0x09        // lea 9(%rdi), %eax
	ret

// loop to a place past the patched bytes: cannot be moved.
	.p2align 4, 0xcc
	.globl fixture_loop_out
	.type fixture_loop_out, @function
fixture_loop_out:
	.byte 0x31, 0xc0              // xor %eax, %eax
	.byte 0xe2, 0x10              // loop +16
	.byte 0x90, 0x90, 0x90
	ret

// A lone ret after five bytes of int3 padding, with code (not filler) right after it.
	.p2align 4, 0xcc
	.byte 0xcc, 0xcc, 0xcc, 0xcc, 0xcc
	.globl fixture_lone_ret
	.type fixture_lone_ret, @function
fixture_lone_ret:
	ret
	.byte 0xcc, 0x55, 0x48, 0x89

// The same after bytes that are not filler.
	.p2align 4, 0xcc
	.byte 0x01, 0x02, 0x03, 0x04, 0x05
	.globl fixture_lone_ret_unpadded
	.type fixture_lone_ret_unpadded, @function
fixture_lone_ret_unpadded:
	ret
	.byte 0xcc, 0x55, 0x48, 0x89

// The stress target: a frame, the argument + 1.
	.p2align 4, 0xcc
	.globl fixture_stress
	.type fixture_stress, @function
fixture_stress:
	pushq %rbp
	movq %rsp, %rbp
	leal 1(%rdi), %eax
	popq %rbp
	ret
	.p2align 4, 0xcc

	.data
	.p2align 2
	.globl fixture_value
fixture_value:
	.long 0x1234567

	.section .note.GNU-stack, "", @progbits
